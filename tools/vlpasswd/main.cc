// vlpasswd: keeps the web login's password file (the pwdfile setting) for the
// administrator: creates it, adds, deletes, renames users, changes passwords and lists
// the users. Passwords come from the terminal without echo, or one a line from the
// standard input when it is not a terminal.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/settings.h"
#include "login/password_file.h"

namespace {

// Exit statuses besides the password file result codes 0 to 9.
constexpr int exit_usage = 64;
constexpr int exit_no_password = 65;

// Room for one typed password line; only the first 15 characters count.
constexpr size_t password_line_size = 256;

void usage() {
  std::fputs("usage: vlpasswd create USER\n"
             "       vlpasswd add USER\n"
             "       vlpasswd delete USER\n"
             "       vlpasswd change OLD_USER NEW_USER [--no-check]\n"
             "       vlpasswd list\n",
             stderr);
}

// Reads one line into line (without its line end); false at the end of the input. The
// rest of an overlong line is read and dropped.
bool read_line(char* line, size_t size) {
  if (!std::fgets(line, static_cast<int>(size), stdin)) return false;
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') {
    line[--length] = '\0';
  } else {
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    }
  }
  if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
  return true;
}

// One password from the terminal (prompted, not echoed) or from the standard input.
bool read_password(const char* prompt, char* password, size_t size) {
  if (!isatty(STDIN_FILENO)) return read_line(password, size);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios saved{};
  bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool got = read_line(password, size);
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fputs("\n", stderr);
  return got;
}

// A new password: on a terminal it is typed twice. False (with a message) when there is
// none, it is empty, or the two differ.
bool read_new_password(const char* prompt, char* password, size_t size) {
  if (!read_password(prompt, password, size)) {
    std::fputs("vlpasswd: no password given\n", stderr);
    return false;
  }
  if (password[0] == '\0') {
    std::fputs("vlpasswd: the password is empty\n", stderr);
    return false;
  }
  if (std::strlen(password) > password_max_length) {
    std::fprintf(stderr, "vlpasswd: only the first %zu characters of a password count\n",
                 password_max_length);
  }
  if (isatty(STDIN_FILENO)) {
    char again[password_line_size];
    if (!read_password("Retype the password: ", again, sizeof again) ||
        std::strcmp(again, password) != 0) {
      std::fputs("vlpasswd: the passwords do not match\n", stderr);
      return false;
    }
  }
  return true;
}

// The settings loader reports on the standard output; its messages go to the standard
// error here so that the list stays clean.
void load_settings_quietly(const char* program) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  if (saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  load_settings(program);
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
}

int report(int result) {
  std::fprintf(result == pw_done ? stdout : stderr, "%s\n", password_result_text(result));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const char* operands[3] = {nullptr, nullptr, nullptr};
  int operand_count = 0;
  bool no_check = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--no-check") == 0) {
      no_check = true;
    } else if (operand_count < 3) {
      operands[operand_count++] = argv[i];
    } else {
      usage();
      return exit_usage;
    }
  }
  if (operand_count == 0) {
    usage();
    return exit_usage;
  }
  const char* command = operands[0];
  int wanted = std::strcmp(command, "list") == 0     ? 1
               : std::strcmp(command, "change") == 0 ? 3
               : (std::strcmp(command, "create") == 0 || std::strcmp(command, "add") == 0 ||
                  std::strcmp(command, "delete") == 0)
                   ? 2
                   : 0;
  if (wanted == 0 || operand_count != wanted || (no_check && std::strcmp(command, "change") != 0)) {
    usage();
    return exit_usage;
  }

  load_settings_quietly(argv[0]);
  if (!settings.pwdfile || settings.pwdfile[0] == '\0') {
    std::fputs("vlpasswd: vantrell.cfg names no pwdfile\n", stderr);
  }

  char password[password_line_size];
  char old_password[password_line_size] = "";
  if (std::strcmp(command, "list") == 0) {
    int result = list_users();
    return result == pw_done ? result : report(result);
  }
  if (std::strcmp(command, "delete") == 0) return report(delete_user(operands[1], nullptr));
  if (std::strcmp(command, "change") == 0) {
    if (!no_check && !read_password("Old password: ", old_password, sizeof old_password)) {
      std::fputs("vlpasswd: no password given\n", stderr);
      return exit_no_password;
    }
    if (!read_new_password("New password: ", password, sizeof password)) return exit_no_password;
    return report(change_user(operands[1], old_password, operands[2], password, no_check ? 1 : 0));
  }
  if (!read_new_password("Password: ", password, sizeof password)) return exit_no_password;
  if (std::strcmp(command, "create") == 0) return report(create_password_file(operands[1], password));
  return report(add_user(operands[1], password));
}
