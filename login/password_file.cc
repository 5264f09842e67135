/*
 * Keeps user accounts in a file of fixed 256-byte records: a header record first, then one record
 * per user holding a flags byte, a name field and the password blob. Every operation opens the
 * file at the pwdfile setting. find_user scans the file from its checked header and leaves the
 * stream either on the matching record or on the slot a new one should take; write_record then
 * overwrites exactly that record. Freed slots, whose flags are 0, are reused before the file
 * grows. read_password_blob and create_password_file also set the shared any_user flag.
 */
#include "login/password_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/security.h"
#include "common/settings.h"

namespace {

// Indexed by the password_result codes, so the order follows the enum's values.
const char* const result_texts[pw_result_count] = {
    "No Error",
    "User Name Too Long or 0 length",
    "Password File could Not be Opened",
    "User Name or Password Incorrect",
    "Invalid PassWord File",
    "User Name Already Exists",
    "Password File Write Error",
    "Password is not correct",
    "Browser Error",
    "Password too long warning",
};

// Header words at offsets 0, 4, 8, 12, 16.
const uint32_t header_words[5] = {0, 3, 1, 16, 32};

// Byte offsets inside a user record.
constexpr size_t flags_offset = 0;
constexpr size_t name_offset = 1;
// Up to 15 name characters plus the NUL that encode_user always leaves.
constexpr size_t name_field_size = 16;
// Follows the flags byte and the name field: 1 + 16.
constexpr size_t blob_offset = 17;

// Least significant byte first, so the value 16 is stored as the bytes 0x10, 0, 0, 0.
void encode_le32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t decode_le32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// The header words fill the first 20 bytes; the rest of the record stays zero.
void encode_header(unsigned char record[password_record_size]) {
  std::memset(record, 0, password_record_size);
  for (int i = 0; i < 5; i++) encode_le32(record + 4 * i, header_words[i]);
}

// Only the five words are compared; the zero bytes after them are not checked.
bool header_valid(const unsigned char record[password_record_size]) {
  for (int i = 0; i < 5; i++) {
    if (decode_le32(record + 4 * i) != header_words[i]) return false;
  }
  return true;
}

void decode_user(const unsigned char bytes[password_record_size], user_record* user) {
  user->flags = bytes[flags_offset];
  // A name field without a NUL is cut to the 15 characters a name may hold.
  size_t length = strnlen(reinterpret_cast<const char*>(bytes + name_offset), user_name_max_length);
  std::memcpy(user->name, bytes + name_offset, length);
  user->name[length] = '\0';
  std::memcpy(user->blob, bytes + blob_offset, password_blob_size);
}

void encode_user(const user_record& user, unsigned char bytes[password_record_size]) {
  std::memset(bytes, 0, password_record_size);
  bytes[flags_offset] = user.flags;
  // At most 15 name bytes are copied over the zeroed record, so the field always ends in a NUL.
  std::memcpy(bytes + name_offset, user.name, strnlen(user.name, name_field_size - 1));
  std::memcpy(bytes + blob_offset, user.blob, password_blob_size);
}

// A usable user name: 1 to 15 characters.
bool name_fits(const char* name) {
  // Bounding strnlen at 16 tells a 15-character name from a longer one without reading further.
  size_t length = strnlen(name, user_name_max_length + 1);
  return length > 0 && length <= user_name_max_length;
}

// Unlike name_fits, an empty name passes here and is left to the lookup.
bool name_too_long(const char* name) {
  return strnlen(name, user_name_max_length + 1) > user_name_max_length;
}

const char* password_path() {
  // A null setting reads as the empty path, which create_password_file refuses and fopen cannot
  // open.
  return settings.pwdfile ? settings.pwdfile : "";
}

enum find_result { find_found, find_not_found, find_bad_header };

// Looks for a user from the start of the file. Found: the file is positioned at the
// user's record and *user holds it. Not found: the file is positioned at the first free
// record, or after the last whole record, and *user is a zeroed record.
find_result find_user(FILE* file, const char* name, user_record* user) {
  unsigned char bytes[password_record_size];
  if (std::fseek(file, 0, SEEK_SET) != 0) return find_bad_header;
  if (std::fread(bytes, 1, password_record_size, file) != password_record_size ||
      !header_valid(bytes)) {
    return find_bad_header;
  }
  // Offset of the record about to be read: the header spans 0 to 255, the first user starts at
  // 256, the second at 512; seeking back there makes the next write replace that record.
  long position = static_cast<long>(password_record_size);
  long first_free = -1;
  while (std::fread(bytes, 1, password_record_size, file) == password_record_size) {
    decode_user(bytes, user);
    if ((user->flags & user_in_use) && std::strcmp(user->name, name) == 0) {
      std::fseek(file, position, SEEK_SET);
      return find_found;
    }
    // Only a record with all flags clear counts as free; the first one is remembered so it is
    // reused before the end.
    if (user->flags == 0 && first_free < 0) first_free = position;
    position += static_cast<long>(password_record_size);
  }
  // A torn record at the end (from an interrupted write) is overwritten, so that the
  // records stay aligned.
  std::fseek(file, first_free >= 0 ? first_free : position, SEEK_SET);
  // Zeroed so a caller filling a new record starts from no flags and an empty name.
  std::memset(user, 0, sizeof *user);
  return find_not_found;
}

// Writes one record at the current position and pushes it to the file.
bool write_record(FILE* file, const user_record& user) {
  unsigned char bytes[password_record_size];
  encode_user(user, bytes);
  if (std::fwrite(bytes, 1, password_record_size, file) != password_record_size) return false;
  // The flush reports a failed write at once and lets the same stream be read or repositioned
  // afterwards.
  return std::fflush(file) == 0;
}

// Closes a file that was written; a failing close means the data may not have landed.
int close_written(FILE* file, int result) {
  // An earlier error is kept; a close failure only replaces pw_done.
  if (std::fclose(file) != 0 && result == pw_done) return pw_write_error;
  return result;
}

void fill_user(user_record* user, unsigned char flags, const char* name,
               const unsigned char blob[password_blob_size]) {
  user->flags = flags;
  // Names are cut to 15 characters; callers check the length beforehand.
  size_t length = strnlen(name, user_name_max_length);
  std::memcpy(user->name, name, length);
  user->name[length] = '\0';
  std::memcpy(user->blob, blob, password_blob_size);
}

// Adds a user to an open file whose header is in place.
int add_to_file(FILE* file, const char* name, const unsigned char blob[password_blob_size],
                unsigned char flags) {
  user_record user;
  // find_user both rules out a duplicate and positions the stream on the free slot or the end,
  // where the new record is then written.
  switch (find_user(file, name, &user)) {
    case find_bad_header: return pw_invalid_file;
    case find_found: return pw_user_exists;
    case find_not_found: break;
  }
  fill_user(&user, flags, name, blob);
  return write_record(file, user) ? pw_done : pw_write_error;
}

}  // namespace

const char* password_result_text(int code) {
  if (code < 0 || code >= pw_result_count) return "";
  return result_texts[code];
}

// Checks run in order: no setting, an existing file, the password length, then the name. any_user
// is cleared before the file is made.
int create_password_file(const char* user, const char* password) {
  const char* path = password_path();
  if (path[0] == '\0') return pw_invalid_file;
  if (access(path, F_OK) == 0) return pw_cannot_open;
  if (strnlen(password, password_max_length + 1) > password_max_length) return pw_password_too_long;
  if (!name_fits(user)) return pw_name_too_long;

  unsigned char blob[password_blob_size];
  make_password_blob(password, blob);
  any_user = 0;

  // Exclusive creation: a file that appeared meanwhile is not emptied.
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return errno == EEXIST ? pw_cannot_open : pw_write_error;
  FILE* file = fdopen(fd, "w+b");
  if (!file) {
    close(fd);
    unlink(path);
    return pw_write_error;
  }
  unsigned char header[password_record_size];
  encode_header(header);
  int result = pw_done;
  // The header is flushed before add_to_file, so find_user, reading through the same stream, sees
  // it.
  if (std::fwrite(header, 1, password_record_size, file) != password_record_size ||
      std::fflush(file) != 0) {
    result = pw_write_error;
  } else {
    result = add_to_file(file, user, blob, user_in_use | user_administrator);
    // Any failure adding the first user is reported as a write error, and the partial file is
    // removed below.
    if (result != pw_done) result = pw_write_error;
  }
  result = close_written(file, result);
  if (result != pw_done) unlink(path);
  return result;
}

int add_user(const char* user, const char* password) {
  if (!name_fits(user)) return pw_name_too_long;
  unsigned char blob[password_blob_size];
  make_password_blob(password, blob);
  FILE* file = std::fopen(password_path(), "r+b");
  if (!file) return pw_cannot_open;
  return close_written(file, add_to_file(file, user, blob, user_in_use));
}

int delete_user(const char* user, const char* /*unused*/) {
  if (name_too_long(user)) return pw_name_too_long;
  FILE* file = std::fopen(password_path(), "r+b");
  if (!file) return pw_cannot_open;
  user_record record;
  int result = pw_done;
  switch (find_user(file, user, &record)) {
    case find_bad_header: result = pw_invalid_file; break;
    case find_not_found: result = pw_bad_user; break;
    case find_found:
      if (record.flags & user_administrator) {
        result = pw_bad_user;
      } else {
        // Clearing the flags frees the slot for find_user to hand out; name and blob stay in the
        // bytes until it is reused.
        record.flags = 0;
        if (!write_record(file, record)) result = pw_write_error;
      }
      break;
  }
  return close_written(file, result);
}

int change_user(const char* old_user, const char* old_password, const char* new_user,
                const char* new_password, int no_check) {
  if (name_too_long(old_user) || !name_fits(new_user)) return pw_name_too_long;
  unsigned char new_blob[password_blob_size];
  unsigned char check_blob[password_blob_size];
  make_password_blob(new_password, new_blob);
  if (no_check == 0) make_password_blob(old_password, check_blob);

  FILE* file = std::fopen(password_path(), "r+b");
  if (!file) return pw_cannot_open;
  user_record record;
  // Only a rename must avoid an existing name; keeping the same name skips this lookup.
  if (std::strcmp(old_user, new_user) != 0) {
    switch (find_user(file, new_user, &record)) {
      case find_bad_header: return close_written(file, pw_invalid_file);
      case find_found: return close_written(file, pw_user_exists);
      case find_not_found: break;
    }
  }
  // This lookup runs last because it leaves the stream on the old user's record, which
  // write_record then overwrites.
  switch (find_user(file, old_user, &record)) {
    case find_bad_header: return close_written(file, pw_invalid_file);
    case find_not_found: return close_written(file, pw_bad_user);
    case find_found: break;
  }
  if ((record.flags & user_administrator) && std::strcmp(old_user, new_user) != 0) {
    return close_written(file, pw_bad_user);
  }
  // same_password returns nonzero for a mismatch; with no_check set the old password is not
  // consulted.
  if (no_check == 0 && same_password(check_blob, record.blob) != 0) {
    return close_written(file, pw_wrong_password);
  }
  // The flags are kept, so an administrator stays one.
  fill_user(&record, record.flags, new_user, new_blob);
  return close_written(file, write_record(file, record) ? pw_done : pw_write_error);
}

int list_users() {
  FILE* file = std::fopen(password_path(), "rb");
  if (!file) return pw_cannot_open;
  unsigned char bytes[password_record_size];
  if (std::fread(bytes, 1, password_record_size, file) != password_record_size ||
      !header_valid(bytes)) {
    std::fclose(file);
    return pw_invalid_file;
  }
  std::vector<std::string> names;
  user_record user;
  while (std::fread(bytes, 1, password_record_size, file) == password_record_size) {
    decode_user(bytes, &user);
    // Freed slots are skipped.
    if (user.flags & user_in_use) names.emplace_back(user.name);
  }
  std::fclose(file);
  // std::string compares as unsigned bytes: upper case sorts before lower case.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::printf("        <option value=\"%s\">%s</option>\n", name.c_str(), name.c_str());
  }
  return pw_done;
}

int read_password_blob(const char* user, unsigned char blob[password_blob_size], FILE* file) {
  user_record record;
  find_result found = find_user(file, user, &record);
  if (found == find_bad_header) return pw_invalid_file;
  // any_user takes the administrator bit itself, 2 for the administrator and 0 for anyone else or
  // no match; an invalid header returns before it is touched.
  any_user = (found == find_found) ? (record.flags & user_administrator) : 0;
  if (found != find_found) return pw_bad_user;
  std::memcpy(blob, record.blob, password_blob_size);
  return pw_done;
}
