// The web login's password file: a header record and user records of 256 bytes each,
// every password kept as an enciphered blob. The path is the pwdfile setting.
#pragma once

#include <cstdio>

#include "login/cipher.h"

constexpr size_t password_record_size = 256;
// User names hold at most this many characters.
constexpr size_t user_name_max_length = 15;

// Flags byte of a user record.
constexpr unsigned char user_in_use = 1;
constexpr unsigned char user_administrator = 2;

// Result codes of the password file operations.
enum password_result {
  pw_done = 0,
  pw_name_too_long = 1,
  pw_cannot_open = 2,
  pw_bad_user = 3,
  pw_invalid_file = 4,
  pw_user_exists = 5,
  pw_write_error = 6,
  pw_wrong_password = 7,
  pw_browser_error = 8,
  pw_password_too_long = 9,
  pw_result_count = 10
};

// Text shown for a result code ("No Error" ... "Password too long warning"); "" when the
// code is out of range.
const char* password_result_text(int code);

// One user record, decoded from its 256 bytes.
struct user_record {
  unsigned char flags;
  char name[user_name_max_length + 1];
  unsigned char blob[password_blob_size];
};

// Creates the file with its header and one administrator. 4 without a pwdfile setting,
// 2 when the file exists, 9 for a password over 15 characters, 1 for a bad name, 6 when
// it cannot be written (nothing is left behind then).
int create_password_file(const char* user, const char* password);

// Adds an ordinary user in the first free slot, or at the end of the file.
int add_user(const char* user, const char* password);

// Frees a user's slot; the administrator cannot be deleted (3). The second argument is
// not used.
int delete_user(const char* user, const char* unused);

// Gives a user a new name and/or password. With no_check 0 the old password must match
// (7 otherwise). The administrator keeps its name (3 when asked to change it).
int change_user(const char* old_user, const char* old_password, const char* new_user,
                const char* new_password, int no_check);

// Prints every user name, in byte order, as an HTML selection option.
int list_users();

// The stored blob of a user from a file open for reading; sets the any-user flag to the
// user's administrator bit. 4 for an invalid header, 3 for an unknown user.
int read_password_blob(const char* user, unsigned char blob[password_blob_size], FILE* file);
