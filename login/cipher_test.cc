/*
 * Unit tests for the password cipher. They check the block calls against known key, plaintext and
 * ciphertext triples. They set the shared generator state by hand to pin its words and byte order,
 * and predict each vector by drawing from a saved copy of that state. Expected blobs are rebuilt
 * step by step with encipher_block. The tests also check that decrypt_blob inverts encrypt_blob at
 * every length up to 80 without writing past its buffers, and that passwords are padded and
 * compared as intended.
 */
#include "login/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  // Reads two hex digits at a time; a trailing odd digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The vector that the next encrypt_blob call will draw, without disturbing the generator.
std::vector<unsigned char> next_vector() {
  // encrypt_blob takes its vector from random_state, so drawing 16 bytes from a copy and then
  // restoring the state predicts that vector exactly.
  random_source saved = random_state;
  std::vector<unsigned char> vector(cipher_block_size);
  random_bytes(vector.data(), vector.size());
  random_state = saved;
  return vector;
}

TEST(BlockCipher, MatchesPublishedExampleVectorsBothWays) {
  struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
  };
  // Each case sets its own key rather than cipher_key, so both directions are checked against
  // outside values.
  for (const auto& c : cases) {
    std::vector<unsigned char> key = from_hex(c.key), plain = from_hex(c.plain),
                               expected = from_hex(c.cipher);
    key_schedule encrypt, decrypt;
    AES_set_encrypt_key(key.data(), 128, &encrypt);
    AES_set_decrypt_key(key.data(), 128, &decrypt);
    unsigned char out[cipher_block_size], back[cipher_block_size];
    encipher_block(&encrypt, plain.data(), out);
    EXPECT_EQ(0, std::memcmp(out, expected.data(), cipher_block_size)) << c.key;
    decipher_block(&decrypt, expected.data(), back);
    EXPECT_EQ(0, std::memcmp(back, plain.data(), cipher_block_size)) << c.key;
  }
}

TEST(RandomBytes, StepsTheTwoGeneratorsAndHandsOutBytesLowFirst) {
  // unseeded 0 keeps the cycle counter out so the output is fixed, and byte_counter 4 forces a
  // step before the first byte.
  random_state = {1, 1, 0, 4, 0};
  unsigned char bytes[8];
  random_bytes(bytes, sizeof bytes);
  // z = 36969, w = 18000: word 0x90694650; then z = 36969 * 36969, w = 18000 * 18000.
  uint32_t z = 36969u * 36969u, w = 18000u * 18000u;
  // The same step arithmetic as the generator: from z = 36969 and w = 18000 the low halves are the
  // values themselves and the high halves are 0.
  uint32_t second = (z << 16) + w;
  const unsigned char expected[8] = {0x50, 0x46, 0x69, 0x90,
                                     static_cast<unsigned char>(second),
                                     static_cast<unsigned char>(second >> 8),
                                     static_cast<unsigned char>(second >> 16),
                                     static_cast<unsigned char>(second >> 24)};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

TEST(RandomBytes, LeftoverBytesOfOneCallAreUsedByTheNext) {
  random_state = {123456789, 987654321, 0, 4, 0};
  unsigned char whole[11];
  random_bytes(whole, sizeof whole);
  random_state = {123456789, 987654321, 0, 4, 0};
  unsigned char pieces[11];
  // With 3 + 2 + 6, the second call finishes the first word and starts the second, and the third
  // call crosses into the third word.
  random_bytes(pieces, 3);
  random_bytes(pieces + 3, 2);
  random_bytes(pieces + 5, 6);
  EXPECT_EQ(0, std::memcmp(whole, pieces, sizeof whole));
}

TEST(RandomBytes, SeedsOnceAndNeverFromAStuckState) {
  // Back to the unseeded start state, so the cycle-counter seeding runs.
  random_state = {0, 0, 0, 4, 1};
  unsigned char a[16], b[16];
  random_bytes(a, sizeof a);
  EXPECT_EQ(0, random_state.unseeded);
  EXPECT_NE(0u, random_state.z);
  EXPECT_NE(0u, random_state.w);
  random_bytes(b, sizeof b);
  // A second draw continues the stream instead of reseeding and repeating it.
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

TEST(EncryptBlob, PasswordBlockGivesVectorThenTwiceEncipheredChain) {
  // A fixed state, so that next_vector and encrypt_blob see the same vector.
  random_state = {0x1234, 0x5678, 0, 4, 0};
  key_schedule encrypt;
  make_encrypt_schedule(&encrypt);
  unsigned char block[cipher_block_size];
  make_password_block("secret", block);
  std::vector<unsigned char> vector = next_vector();

  unsigned char blob[password_blob_size];
  // A 16-byte input takes the whole-block path, which ends in the double encipher.
  ASSERT_EQ(password_blob_size, encrypt_blob(block, blob, &encrypt, cipher_block_size));

  unsigned char expected_first[cipher_block_size], mixed[cipher_block_size],
      once[cipher_block_size], expected_second[cipher_block_size];
  encipher_block(&encrypt, vector.data(), expected_first);
  for (size_t i = 0; i < cipher_block_size; i++) mixed[i] = block[i] ^ vector[i];
  encipher_block(&encrypt, mixed, once);
  encipher_block(&encrypt, once, expected_second);
  EXPECT_EQ(0, std::memcmp(blob, expected_first, cipher_block_size));
  EXPECT_EQ(0, std::memcmp(blob + cipher_block_size, expected_second, cipher_block_size));
}

TEST(EncryptBlob, ShortInputKeepsTheFrontOfTheEncipheredVector) {
  random_state = {77, 99, 0, 4, 0};
  key_schedule encrypt;
  make_encrypt_schedule(&encrypt);
  const unsigned char input[5] = {'a', 'b', 'c', 0, 'e'};
  std::vector<unsigned char> vector = next_vector();
  // 5 bytes give 5 + 16 = 21. The embedded NUL shows that the input is handled as bytes, not as a
  // string.
  unsigned char out[21];
  ASSERT_EQ(21u, encrypt_blob(input, out, &encrypt, sizeof input));

  unsigned char x[cipher_block_size], last[cipher_block_size], expected_last[cipher_block_size];
  encipher_block(&encrypt, vector.data(), x);
  // 11 = 16 - 5 bytes of E(V) fill the front of the last block.
  std::memcpy(last, x + 5, 11);
  for (size_t i = 0; i < 5; i++) last[11 + i] = input[i] ^ vector[i];
  encipher_block(&encrypt, last, expected_last);
  EXPECT_EQ(0, std::memcmp(out, x, 5));
  EXPECT_EQ(0, std::memcmp(out + 5, expected_last, cipher_block_size));
}

TEST(EncryptBlob, StolenTailBorrowsTheEndOfTheLastChainBlock) {
  random_state = {4242, 2424, 0, 4, 0};
  key_schedule encrypt;
  make_encrypt_schedule(&encrypt);
  unsigned char input[20];
  // 20 bytes are one whole block and a 4-byte tail, giving 36 bytes out.
  for (size_t i = 0; i < sizeof input; i++) input[i] = static_cast<unsigned char>(0xA0 + i);
  std::vector<unsigned char> vector = next_vector();
  unsigned char out[36];
  ASSERT_EQ(36u, encrypt_blob(input, out, &encrypt, sizeof input));

  unsigned char first[cipher_block_size], mixed[cipher_block_size], chain[cipher_block_size],
      last[cipher_block_size], expected_last[cipher_block_size];
  encipher_block(&encrypt, vector.data(), first);
  for (size_t i = 0; i < cipher_block_size; i++) mixed[i] = input[i] ^ vector[i];
  encipher_block(&encrypt, mixed, chain);
  // Rebuilds the stolen tail: chain[4..16), then the tail XORed with chain[0..4).
  std::memcpy(last, chain + 4, 12);
  for (size_t i = 0; i < 4; i++) last[12 + i] = input[16 + i] ^ chain[i];
  encipher_block(&encrypt, last, expected_last);
  EXPECT_EQ(0, std::memcmp(out, first, cipher_block_size));
  // Only the first 4 bytes of the chain block appear in the output, at offsets 16 to 19.
  EXPECT_EQ(0, std::memcmp(out + 16, chain, 4));
  EXPECT_EQ(0, std::memcmp(out + 20, expected_last, cipher_block_size));
}

TEST(DecryptBlob, InvertsEncryptBlobForEveryLength) {
  key_schedule encrypt, decrypt;
  make_encrypt_schedule(&encrypt);
  make_decrypt_schedule(&decrypt);
  // 0 to 80 covers empty input, short inputs, exact multiples of 16 and every tail size between
  // them.
  for (size_t length = 0; length <= 80; length++) {
    std::vector<unsigned char> input(length);
    // i * 37 + length varies the bytes by position and by length, so swapped or misplaced blocks
    // show up.
    for (size_t i = 0; i < length; i++) input[i] = static_cast<unsigned char>(i * 37 + length);
    // Guard bytes after each buffer catch writes past the documented sizes.
    std::vector<unsigned char> blob(length + cipher_block_size + 4, 0xEE);
    std::vector<unsigned char> back(length + 4, 0xEE);
    // Uses whatever generator state is current; the round trip must hold for any vector.
    ASSERT_EQ(length + cipher_block_size, encrypt_blob(input.data(), blob.data(), &encrypt, length));
    ASSERT_EQ(length, decrypt_blob(blob.data(), back.data(), &decrypt, length + cipher_block_size));
    EXPECT_EQ(input, std::vector<unsigned char>(back.begin(), back.begin() + length))
        << "length " << length;
    for (size_t i = 0; i < 4; i++) {
      EXPECT_EQ(0xEE, blob[length + cipher_block_size + i]) << "length " << length;
      EXPECT_EQ(0xEE, back[length + i]) << "length " << length;
    }
  }
  unsigned char dummy[1];
  // 15 is below one block, so the call returns 0, writes nothing, and a one-byte buffer is enough.
  EXPECT_EQ(0u, decrypt_blob(dummy, dummy, &decrypt, 15));
}

TEST(PasswordBlock, CutsToFifteenAndPadsWithOnes) {
  struct {
    const char* password;
    const char* expected_hex;
  } cases[] = {
      {"", "010101010101010101010101010101" "00"},
      {"abc", "616263010101010101010101010101" "00"},
      {"fifteen-chars!!", "6669667465656e2d636861727321" "21" "00"},
      {"fifteen-chars!!X", "6669667465656e2d636861727321" "21" "00"},
  };
  // The cases are an empty password, a short one, exactly 15 characters, and 16 characters. The
  // last two expect the same block because the extra character is cut.
  for (const auto& c : cases) {
    unsigned char block[cipher_block_size];
    make_password_block(c.password, block);
    std::vector<unsigned char> expected = from_hex(c.expected_hex);
    // Catches a mistyped hex string: every expected block must be 16 bytes.
    ASSERT_EQ(cipher_block_size, expected.size());
    EXPECT_EQ(0, std::memcmp(block, expected.data(), cipher_block_size)) << c.password;
  }
}

TEST(SamePassword, ComparesDecipheredPasswordsNotBlobBytes) {
  unsigned char a[password_blob_size], b[password_blob_size], c[password_blob_size],
      d[password_blob_size], e[password_blob_size];
  make_password_blob("hunter2", a);
  make_password_blob("hunter2", b);
  make_password_blob("hunter3", c);
  make_password_blob("abcdefghijklmno", d);
  make_password_blob("abcdefghijklmnoZ", e);
  // Fresh vectors make blobs of the same password differ as bytes, yet they still compare equal.
  EXPECT_NE(0, std::memcmp(a, b, password_blob_size));
  EXPECT_EQ(0, same_password(a, b));
  EXPECT_NE(0, same_password(a, c));
  // e's password is cut to its first 15 characters, which equal d's password, so the two compare
  // equal.
  EXPECT_EQ(0, same_password(d, e));
  unsigned char empty[password_blob_size];
  make_password_blob("", empty);
  // An empty password is padding only, so it differs from "hunter2".
  EXPECT_NE(0, same_password(a, empty));
}

}  // namespace
