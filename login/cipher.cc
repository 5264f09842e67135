/*
 * Implements the password cipher on libcrypto's single-block AES calls under the fixed key.
 * encrypt_blob draws a vector from the process-wide multiply-with-carry generator, writes the
 * enciphered vector first and chains the input blocks after it. A partial last block borrows bytes
 * of the block before it, so the output is always 16 bytes longer than the input. decrypt_blob
 * retraces the same three cases: under one block, whole blocks only, and whole blocks with a tail.
 * A password blob is one padded block run through this, and same_password deciphers two blobs and
 * compares the texts.
 */
#include "login/cipher.h"

#include <cstring>

#include "platform/cycles.h"

const unsigned char cipher_key[cipher_block_size] = {
    0x5d, 0x1e, 0x97, 0x3a, 0xc4, 0x28, 0x6f, 0xb1,
    0x09, 0xe2, 0x74, 0x5b, 0x8d, 0x31, 0xfa, 0x46};

// byte_counter 4 makes the first call step the generator before handing out bytes, and unseeded 1
// makes it seed first.
random_source random_state = {0, 0, 0, 4, 1};

void make_encrypt_schedule(key_schedule* schedule) {
  AES_set_encrypt_key(cipher_key, 128, schedule);
}

void make_decrypt_schedule(key_schedule* schedule) {
  AES_set_decrypt_key(cipher_key, 128, schedule);
}

void encipher_block(const key_schedule* schedule, const unsigned char in[cipher_block_size],
                    unsigned char out[cipher_block_size]) {
  AES_encrypt(in, out, schedule);
}

void decipher_block(const key_schedule* schedule, const unsigned char in[cipher_block_size],
                    unsigned char out[cipher_block_size]) {
  AES_decrypt(in, out, schedule);
}

namespace {

// A state word of 0, or the generator's other fixed point, would repeat forever and give
// every blob the same vector; such a seed is moved off it.
uint32_t usable_seed(uint32_t seed, uint32_t multiplier, uint32_t alternative) {
  // One step computes a*(z & 0xFFFF) + (z >> 16). It maps (a-1)*0x10000 + 0xFFFF to a*0xFFFF + a -
  // 1, which is the same number, so that seed never moves.
  uint32_t fixed_point = ((multiplier - 1) << 16) | 0xFFFFu;
  if (seed == 0 || seed == fixed_point) return alternative;
  return seed;
}

void xor_into(unsigned char* target, const unsigned char* with, size_t count) {
  for (size_t i = 0; i < count; i++) target[i] ^= with[i];
}

}  // namespace

void random_bytes(unsigned char* buffer, size_t count) {
  random_source& s = random_state;
  if (s.unseeded) {
    s.unseeded = 0;
    // The low 32 bits of the counter seed z and the high 32 bits seed w.
    uint64_t counter = read_cycle_counter();
    s.z = usable_seed(static_cast<uint32_t>(counter), 36969, 0x2545F491u);
    s.w = usable_seed(static_cast<uint32_t>(counter >> 32), 18000, 0x9E3779B9u);
  }
  for (size_t i = 0; i < count; i++) {
    // The generator steps only after all four bytes of the current word are handed out, so
    // leftover bytes carry over into the next call.
    if (s.byte_counter >= 4) {
      s.z = 36969u * (s.z & 0xFFFFu) + (s.z >> 16);
      s.w = 18000u * (s.w & 0xFFFFu) + (s.w >> 16);
      // The output word is the low 16 bits of z shifted up plus all of w, wrapping at 32 bits.
      s.output = (s.z << 16) + s.w;
      s.byte_counter = 0;
    }
    // byte_counter picks the byte: 0 gives bits 0-7 and 3 gives bits 24-31.
    buffer[i] = static_cast<unsigned char>(s.output >> (8 * s.byte_counter));
    s.byte_counter++;
  }
}

size_t encrypt_blob(const unsigned char* input, unsigned char* output,
                    const key_schedule* schedule, size_t length) {
  const size_t B = cipher_block_size;
  unsigned char vector[B];
  random_bytes(vector, B);

  // For inputs under one block, E(V) stands in for the missing previous block.
  if (length < B) {
    unsigned char x[B];
    encipher_block(schedule, vector, x);
    unsigned char last[B];
    // last is the unwritten end of E(V) followed by the input XORed with V. Length 5 writes
    // E(V)[0..5) and then E(last), 21 bytes in all. Length 0 just enciphers E(V) again, giving 16
    // bytes.
    std::memcpy(last, x + length, B - length);
    for (size_t i = 0; i < length; i++) last[B - length + i] = input[i] ^ vector[i];
    std::memcpy(output, x, length);
    encipher_block(schedule, last, output + length);
    return length + B;
  }

  // The vector is sent enciphered as the first block; decrypt_blob recovers it with one decipher.
  encipher_block(schedule, vector, output);
  size_t written = B;
  unsigned char chain[B];
  // The plain vector, not E(V), is chained into the first data block.
  std::memcpy(chain, vector, B);
  size_t pos = 0;
  for (;;) {
    unsigned char block[B];
    std::memcpy(block, input + pos, B);
    xor_into(block, chain, B);
    encipher_block(schedule, block, chain);
    pos += B;
    size_t remaining = length - pos;
    // A block is written as it stands only when more input follows it; the final whole block is
    // handled below.
    if (remaining >= B) {
      std::memcpy(output + written, chain, B);
      written += B;
      continue;
    }
    if (remaining > 0) {
      // The tail borrows the unwritten end of the last chain block.
      std::memcpy(output + written, chain, remaining);
      written += remaining;
      unsigned char last[B];
      std::memcpy(last, chain + remaining, B - remaining);
      // For 20 input bytes, 4 chain bytes are written. last is chain[4..16) followed by the 4 tail
      // bytes XORed with chain[0..4), for 16 + 4 + 16 = 36 bytes.
      for (size_t i = 0; i < remaining; i++) last[B - remaining + i] = input[pos + i] ^ chain[i];
      encipher_block(schedule, last, output + written);
    } else {
      // With whole blocks only, the final chain block is enciphered a second time, giving E(E(P ^
      // previous)).
      encipher_block(schedule, chain, output + written);
    }
    written += B;
    return written;
  }
}

size_t decrypt_blob(const unsigned char* input, unsigned char* output,
                    const key_schedule* schedule, size_t length) {
  const size_t B = cipher_block_size;
  // Fewer than 16 bytes cannot hold the vector block, so nothing is written.
  if (length < B) return 0;
  size_t plain_length = length - B;

  if (plain_length < B) {
    size_t kept = plain_length;
    unsigned char last[B];
    // This undoes the final encipher. The front B - kept bytes of the result are the unwritten end
    // of E(V).
    decipher_block(schedule, input + kept, last);
    unsigned char x[B];
    std::memcpy(x, input, kept);
    std::memcpy(x + kept, last, B - kept);
    unsigned char vector[B];
    // Deciphering the rebuilt E(V) yields V, which unmixes the kept bytes.
    decipher_block(schedule, x, vector);
    for (size_t i = 0; i < kept; i++) output[i] = last[B - kept + i] ^ vector[i];
    return plain_length;
  }

  unsigned char previous[B];
  // The first block deciphers to the plain vector, which is the chain value for the first data
  // block.
  decipher_block(schedule, input, previous);
  const unsigned char* cipher = input + B;
  size_t full_blocks = plain_length / B;
  size_t tail = plain_length % B;
  size_t out_pos = 0;
  // Every whole block except the last is ordinary chaining: D(C) ^ previous, after which C becomes
  // previous.
  for (size_t i = 0; i + 1 < full_blocks; i++) {
    decipher_block(schedule, cipher, output + out_pos);
    xor_into(output + out_pos, previous, B);
    std::memcpy(previous, cipher, B);
    cipher += B;
    out_pos += B;
  }
  unsigned char chain[B];
  if (tail == 0) {
    unsigned char once[B];
    // Two deciphers undo the double encipher of a final whole block.
    decipher_block(schedule, cipher, once);
    decipher_block(schedule, once, chain);
    std::memcpy(output + out_pos, chain, B);
  } else {
    unsigned char last[B];
    decipher_block(schedule, cipher + tail, last);
    // The kept bytes and the front of the last block make up the chain block again.
    std::memcpy(chain, cipher, tail);
    std::memcpy(chain + tail, last, B - tail);
    unsigned char block[B];
    decipher_block(schedule, chain, block);
    std::memcpy(output + out_pos, block, B);
    // The tail bytes were XORed with the front of the chain block, which is now rebuilt in chain.
    for (size_t i = 0; i < tail; i++) output[out_pos + B + i] = last[B - tail + i] ^ chain[i];
  }
  // The last whole block is unmixed with the cipher block before it, or with the vector when it is
  // the only block.
  xor_into(output + out_pos, previous, B);
  return plain_length;
}

void make_password_block(const char* password, unsigned char block[cipher_block_size]) {
  // At most 15 characters count; the rest of a longer password is ignored.
  size_t length = strnlen(password, password_max_length);
  std::memcpy(block, password, length);
  // Padding fills offsets length to 14, so a 15-character password gets none. Offset 15 is always
  // NUL.
  for (size_t i = length; i < cipher_block_size - 1; i++) block[i] = 0x01;
  block[cipher_block_size - 1] = 0;
}

void make_password_blob(const char* password, unsigned char blob[password_blob_size]) {
  unsigned char block[cipher_block_size];
  make_password_block(password, block);
  key_schedule schedule;
  make_encrypt_schedule(&schedule);
  // 16 bytes go in and 32 come out. Each call draws a new vector, so the same password gives
  // different blobs.
  encrypt_blob(block, blob, &schedule, cipher_block_size);
}

int same_password(const unsigned char a[password_blob_size],
                  const unsigned char b[password_blob_size]) {
  key_schedule schedule;
  make_decrypt_schedule(&schedule);
  // One byte more than a block, so a block without a NUL still ends as a text.
  char block_a[cipher_block_size + 1] = {};
  char block_b[cipher_block_size + 1] = {};
  // A 32-byte blob deciphers to 16 bytes through the whole-block path with a single block.
  decrypt_blob(a, reinterpret_cast<unsigned char*>(block_a), &schedule, password_blob_size);
  decrypt_blob(b, reinterpret_cast<unsigned char*>(block_b), &schedule, password_blob_size);
  // strncmp stops at the first NUL, so the 0x01 padding is compared as well. The result is 0 for
  // equal texts and 1 otherwise.
  return std::strncmp(block_a, block_b, cipher_block_size) == 0 ? 0 : 1;
}
