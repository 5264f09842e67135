// The password cipher: AES-128 one block at a time under a fixed key, in a chained mode
// with a fresh random initialisation vector, and the generator that supplies the vectors.
#pragma once

#include <cstddef>
#include <cstdint>

// Keep the low-level AES interface of libcrypto visible without deprecation noise: the
// cipher is used one block at a time through its key schedule record.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/aes.h>

constexpr size_t cipher_block_size = 16;
// A password block enciphered: the block with its vector in front.
constexpr size_t password_blob_size = 32;
// Characters of a password that count; the rest is cut off.
constexpr size_t password_max_length = 15;

// The fixed 128-bit key of every password blob. Files written under one key can only be
// read under the same key.
extern const unsigned char cipher_key[cipher_block_size];

// An expanded AES-128 key, either for enciphering or for deciphering.
using key_schedule = AES_KEY;

void make_encrypt_schedule(key_schedule* schedule);
void make_decrypt_schedule(key_schedule* schedule);

// One block through the cipher: E under an encryption schedule, D under a decryption one.
void encipher_block(const key_schedule* schedule, const unsigned char in[cipher_block_size],
                    unsigned char out[cipher_block_size]);
void decipher_block(const key_schedule* schedule, const unsigned char in[cipher_block_size],
                    unsigned char out[cipher_block_size]);

// State of the multiply-with-carry generator: two 16-bit generators kept in 32-bit words.
// Process-wide; the first call to random_bytes seeds it from the cycle counter.
struct random_source {
  uint32_t z;
  uint32_t w;
  uint32_t output;       // the word whose bytes are being handed out
  int byte_counter;      // bytes of output already handed out (4: step first)
  int unseeded;          // non-zero until the first call seeds z and w
};
extern random_source random_state;

// Fills buffer with count generator bytes, four from each step, least significant first;
// bytes left over by one call are handed out by the next.
void random_bytes(unsigned char* buffer, size_t count);

// Enciphers length bytes of input into output, which must hold length + 16 bytes; returns
// the number of bytes written (always length + 16). A 16-byte input gives E(V), E(E(P^V)).
size_t encrypt_blob(const unsigned char* input, unsigned char* output,
                    const key_schedule* schedule, size_t length);

// Inverse of encrypt_blob: length is the enciphered length (at least 16); output receives
// length - 16 bytes. Returns the number of bytes written, or 0 for a length below 16.
size_t decrypt_blob(const unsigned char* input, unsigned char* output,
                    const key_schedule* schedule, size_t length);

// The 16-byte block for a password: its first 15 characters, 0x01 bytes up to offset 14,
// and a NUL at offset 15.
void make_password_block(const char* password, unsigned char block[cipher_block_size]);

// Block and blob of a password under the fixed key, with a fresh vector.
void make_password_blob(const char* password, unsigned char blob[password_blob_size]);

// 0 when both blobs hold the same password (compared as texts of at most 16 characters
// after deciphering), otherwise non-zero.
int same_password(const unsigned char a[password_blob_size],
                  const unsigned char b[password_blob_size]);
