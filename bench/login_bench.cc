// Costs of the login's steps: enciphering and comparing password blobs, decoding a full
// form body, and a whole cookie check (password file read, two decipherings).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "common/testkit.h"
#include "login/cipher.h"
#include "login/login.h"
#include "login/password_file.h"

namespace {

// Times making one blob from a password. DoNotOptimize keeps the unused blob from being optimised
// away.
void BM_PasswordBlob(benchmark::State& state) {
  unsigned char blob[password_blob_size];
  for (auto _ : state) {
    make_password_blob("correct horse", blob);
    benchmark::DoNotOptimize(blob);
  }
}
BENCHMARK(BM_PasswordBlob);

// Both blobs are made before the loop, so only the comparison is timed.
void BM_SamePassword(benchmark::State& state) {
  unsigned char a[password_blob_size], b[password_blob_size];
  make_password_blob("correct horse", a);
  make_password_blob("correct horse", b);
  for (auto _ : state) benchmark::DoNotOptimize(same_password(a, b));
}
BENCHMARK(BM_SamePassword);

// The blob buffer is 16 bytes longer than the 1000-byte input. The byte rate counts the 1000
// plaintext bytes once, though each iteration both enciphers and deciphers them.
void BM_EncryptDecrypt1K(benchmark::State& state) {
  key_schedule encrypt, decrypt;
  make_encrypt_schedule(&encrypt);
  make_decrypt_schedule(&decrypt);
  unsigned char input[1000], blob[1016], back[1000];
  std::memset(input, 'x', sizeof input);
  for (auto _ : state) {
    encrypt_blob(input, blob, &encrypt, sizeof input);
    decrypt_blob(blob, back, &decrypt, sizeof blob);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_EncryptDecrypt1K);

// The body grows in 5-byte escaped chunks until it is at least form_buffer_size − 40, which stays
// small enough for the memcpy into buffer. It is copied in again each iteration, so every decode
// starts from the same encoded text.
void BM_DecodeForm(benchmark::State& state) {
  std::string body = "User=alice&Password=p%21ss+word&";
  while (body.size() < form_buffer_size - 40) body += "x%41+";
  char buffer[form_buffer_size];
  for (auto _ : state) {
    std::memcpy(buffer, body.data(), body.size());
    benchmark::DoNotOptimize(decode_form(buffer, body.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeForm);

// The password file holds admin, 50 other users and alice, 52 entries, all read by each check.
// settings.pwdfile points into path and is reset before path is destroyed.
void BM_CookieCheck(benchmark::State& state) {
  testkit::temp_dir dir("vantrell-login-bench");
  std::string path = dir / "users.pwd";
  settings.pwdfile = path.c_str();
  create_password_file("admin", "adminpw");
  for (int i = 0; i < 50; i++) add_user(("user" + std::to_string(i)).c_str(), "pw");
  add_user("alice", "alicepw");
  char value[cookie_value_size];
  verify_form_login("alice", "alicepw", value, sizeof value);
  std::string cookie = std::string("VS=") + value;
  setenv("HTTP_COOKIE", cookie.c_str(), 1);
  // The renewed headers are printed on every check; they go nowhere here.
  std::fflush(stdout);
  // stdout is flushed before each dup2, so buffered output lands on the right descriptor. The
  // saved descriptor restores it afterwards.
  int saved = dup(1);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  int result = 0;
  // Any refused check leaves a nonzero bit in result.
  for (auto _ : state) result |= check_login("VS");
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null_fd);
  if (result != 0) state.SkipWithError("cookie refused");
  settings.pwdfile = "";
}
BENCHMARK(BM_CookieCheck);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
