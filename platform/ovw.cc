// The platform map and map database over text files; see ovw.h for the file layouts.
#include "platform/ovw.h"

#include "platform/ovw_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One field of one object.
struct field_record {
  OVwObjectId object_id;
  OVwFieldId field_id;
  std::string value;
};

// Values sit in fields and are found through index. A later line for the same object and field
// overwrites the value in place, so each pair keeps the position of its first appearance.
struct map_database {
  bool loaded = false;
  std::vector<std::string> field_names;  // field id n is field_names[n - 1]
  std::vector<field_record> fields;      // in order of first appearance
  // (object id << 32 | field id) -> index into fields; ordered, so that every field of
  // one object lies in one range.
  std::map<uint64_t, size_t> index;
};

struct event_callback {
  int event;
  OVwEventCallbackProc proc;
  void* client_data;
};

struct action_callback {
  char name[OVW_NAME_MAX + 1];
  OVwActionCallbackProc proc;
  void* client_data;
};

// Both callback tables have fixed size and their counts only grow; nothing in this file removes an
// entry.
struct map_connection {
  bool connected = false;
  FILE* events = nullptr;
  bool events_owned = false;  // false when the events come from the standard input
  event_callback event_callbacks[OVW_MAX_CALLBACKS];
  int event_callback_count = 0;
  action_callback action_callbacks[OVW_MAX_CALLBACKS];
  int action_callback_count = 0;
};

// This one database and connection are shared by every function below, so there is a single map
// connection per process.
map_database database;
map_connection connection;
int last_error = OVW_ERR_NONE;
std::string last_error_text;  // the text for last_error, naming the file concerned

// Returns the code so that callers can write "return fail(...)". An empty text makes OVwErrorMsg
// fall back to its fixed wording for the code.
int fail(int code, std::string text) {
  last_error = code;
  last_error_text = std::move(text);
  return code;
}

// Object id in the high 32 bits, field id in the low 32: object 5, field 3 gives
// 0x0000000500000003. Field 0 gives the smallest key an object can have, which is_object relies
// on.
uint64_t index_key(OVwObjectId id, OVwFieldId field_id) {
  return (static_cast<uint64_t>(id) << 32) | static_cast<uint32_t>(field_id);
}

// The installation directory without a trailing '/'; false when OV_PATH is set but empty.
bool install_dir(std::string& dir) {
  // Unset means the default directory. Trailing slashes are trimmed, but a lone "/" is kept, and
  // an empty value fails.
  const char* env = std::getenv("OV_PATH");
  if (env == nullptr) {
    dir = "/opt/OV";
    return true;
  }
  dir = env;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return !dir.empty();
}

// Decimal object id from 1 to 4294967295, digits only.
bool parse_object_id(std::string_view text, OVwObjectId& id) {
  // At most 10 digits cannot overflow the 64-bit sum, since 9999999999 fits. Zero is refused
  // because OVwSelectObject treats id 0 as no object.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > UINT32_MAX) return false;
  id = static_cast<OVwObjectId>(value);
  return true;
}

// Field ids are assigned from 1 in order of first use, so 0 can mean unknown. The name lookup is a
// linear search over all names.
void add_field(map_database& db, OVwObjectId id, std::string_view name, std::string_view value) {
  OVwFieldId field_id = 0;
  for (size_t i = 0; i < db.field_names.size(); ++i) {
    if (db.field_names[i] == name) {
      field_id = static_cast<OVwFieldId>(i + 1);
      break;
    }
  }
  if (field_id == 0) {
    db.field_names.emplace_back(name);
    field_id = static_cast<OVwFieldId>(db.field_names.size());
  }
  uint64_t key = index_key(id, field_id);
  auto found = db.index.find(key);
  if (found != db.index.end()) {
    db.fields[found->second].value.assign(value);
    return;
  }
  db.index.emplace(key, db.fields.size());
  db.fields.push_back(field_record{id, field_id, std::string(value)});
}

// One line of the database, its line feed removed; lines of another form are passed over.
void parse_database_line(map_database& db, std::string_view line) {
  // A line must read id TAB name TAB value, for example "42\tname\trouter1". The name must not be
  // empty. The value may be empty and keeps any further tabs.
  if (line.empty() || line[0] == '#') return;
  size_t first_tab = line.find('\t');
  if (first_tab == std::string_view::npos) return;
  size_t second_tab = line.find('\t', first_tab + 1);
  if (second_tab == std::string_view::npos || second_tab == first_tab + 1) return;
  OVwObjectId id = 0;
  if (!parse_object_id(line.substr(0, first_tab), id)) return;
  add_field(db, id, line.substr(first_tab + 1, second_tab - first_tab - 1),
            line.substr(second_tab + 1));
}

// Reads into a fresh database and moves it into db only after the whole file has been read, so a
// failed open or read leaves db, including its loaded flag, as it was. Only the line feed is
// removed, so a carriage return stays at the end of the value.
int read_database(map_database& db) {
  std::string dir;
  if (!install_dir(dir)) return fail(OVW_ERR_NO_INSTALLATION, "OV_PATH names no installation");
  std::string path = dir + "/conf/mapdb.txt";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return fail(OVW_ERR_MAPDB,
                "cannot read the map database " + path + ": " + std::strerror(errno));
  }
  map_database fresh;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  // POSIX getline grows the buffer as needed and returns -1 both at end of file and on error;
  // ferror tells the two apart.
  while ((length = getline(&line, &capacity, f)) >= 0) {
    std::string_view text(line, static_cast<size_t>(length));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    parse_database_line(fresh, text);
  }
  bool read_failed = std::ferror(f) != 0;
  std::free(line);
  std::fclose(f);
  if (read_failed) return fail(OVW_ERR_MAPDB, "cannot read the map database " + path);
  fresh.loaded = true;
  db = std::move(fresh);
  return 0;
}

bool is_object(OVwObjectId id) {
  // The first key at or after (id, 0) belongs to this object exactly when the object has at least
  // one field.
  auto it = database.index.lower_bound(index_key(id, 0));
  return it != database.index.end() && (it->first >> 32) == id;
}

// Appends one line to the map log.
int append_to_log(const std::string& line) {
  std::string path;
  // A non-empty OVW_SELECTIONS overrides the default log path. The file is opened in append mode
  // for each line and closed again.
  const char* env = std::getenv("OVW_SELECTIONS");
  if (env != nullptr && env[0] != '\0') {
    path = env;
  } else {
    std::string dir;
    if (!install_dir(dir)) return fail(OVW_ERR_NO_INSTALLATION, "OV_PATH names no installation");
    path = dir + "/log/selections";
  }
  FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) {
    return fail(OVW_ERR_LOG, "cannot write the map log " + path + ": " + std::strerror(errno));
  }
  bool ok = std::fputs(line.c_str(), f) >= 0;
  // fclose runs even when fputs failed, so the file is closed on every path.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return fail(OVW_ERR_LOG, "cannot write the map log " + path);
  return 0;
}

void close_events() {
  // Only a stream this file opened is closed; the standard input never is.
  if (connection.events != nullptr && connection.events_owned) std::fclose(connection.events);
  connection.events = nullptr;
  connection.events_owned = false;
}

bool copy_name(char* out, std::string_view name) {
  // out must hold OVW_NAME_MAX + 1 bytes. Names that are empty or too long are refused rather than
  // cut short.
  if (name.empty() || name.size() > static_cast<size_t>(OVW_NAME_MAX)) return false;
  std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  return true;
}

bool parse_long(std::string_view text, long& value) {
  // The copy supplies the terminating NUL that strtol needs. Success requires every character to
  // be consumed and no ERANGE, so "7x" and "" both fail.
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtol(copy.c_str(), &end, 10);
  return errno == 0 && end != copy.c_str() && end == copy.c_str() + copy.size();
}

}  // namespace

bool ovw_parse_event_line(std::string_view line, MSG* msg) {
  std::string_view words[4];
  int count = 0;
  size_t pos = 0;
  // Collects up to four words so that a line with a fourth word can be told apart from one with
  // exactly three.
  while (count < 4) {
    pos = line.find_first_not_of(" \t\r", pos);
    if (pos == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t\r", pos);
    if (end == std::string_view::npos) end = line.size();
    words[count++] = line.substr(pos, end - pos);
    pos = end;
  }
  // Accepted forms are "action <name> <map>" and "event <number> <argument>", for example "event 7
  // -12". On failure msg may be left partly filled.
  if (count != 3) return false;
  std::memset(msg, 0, sizeof *msg);
  if (words[0] == "action") {
    msg->kind = OVW_MSG_ACTION;
    return copy_name(msg->action_name, words[1]) && copy_name(msg->map.name, words[2]);
  }
  if (words[0] == "event") {
    long event = 0;
    if (!parse_long(words[1], event) || event < INT32_MIN || event > INT32_MAX) return false;
    msg->kind = OVW_MSG_EVENT;
    msg->event = static_cast<int>(event);
    return parse_long(words[2], msg->argument);
  }
  return false;
}

int _OVwInit(int /*version*/) {
  // Closes any previous event stream and marks the connection down before reloading. A failure
  // therefore leaves it unconnected, while registered callbacks stay in place.
  close_events();
  connection.connected = false;
  int rc = read_database(database);
  if (rc != 0) return rc;
  const char* events = std::getenv("OVW_EVENTS");
  if (events != nullptr && events[0] != '\0') {
    connection.events = std::fopen(events, "rb");
    if (connection.events == nullptr) {
      return fail(OVW_ERR_EVENTS, std::string("cannot open the map events ") + events + ": " +
                                      std::strerror(errno));
    }
    connection.events_owned = true;
  } else {
    // Without OVW_EVENTS the events are read from the standard input.
    connection.events = stdin;
    connection.events_owned = false;
  }
  connection.connected = true;
  return 0;
}

int OVwError() { return last_error; }

const char* OVwErrorMsg(int code) {
  // The detailed text is returned only for the most recent code, and only when it was recorded
  // with text.
  if (code == last_error && code != OVW_ERR_NONE && !last_error_text.empty()) {
    return last_error_text.c_str();
  }
  switch (code) {
    case OVW_ERR_NONE: return "no error";
    case OVW_ERR_NO_INSTALLATION: return "OV_PATH names no installation";
    case OVW_ERR_EVENTS: return "cannot open the map events";
    case OVW_ERR_MAPDB: return "cannot read the map database";
    case OVW_ERR_NOT_CONNECTED: return "not connected to the map";
    case OVW_ERR_BAD_ARGUMENT: return "bad argument";
    case OVW_ERR_NO_OBJECT: return "no such object in the map database";
    case OVW_ERR_LOG: return "cannot write the map log";
    case OVW_ERR_TABLE_FULL: return "too many callbacks";
    default: return "unknown map error";
  }
}

// Registering the same event twice keeps both entries, and both are called.
int OVwAddCallback(int event, int /*source*/, OVwEventCallbackProc proc, void* client_data) {
  if (proc == nullptr) return fail(OVW_ERR_BAD_ARGUMENT, "");
  if (connection.event_callback_count >= OVW_MAX_CALLBACKS) {
    return fail(OVW_ERR_TABLE_FULL, "");
  }
  connection.event_callbacks[connection.event_callback_count++] =
      event_callback{event, proc, client_data};
  return 0;
}

int OVwAddActionCallback(const char* action_name, OVwActionCallbackProc proc, void* client_data) {
  if (action_name == nullptr || proc == nullptr) return fail(OVW_ERR_BAD_ARGUMENT, "");
  std::string_view name(action_name);
  // An action name already present has its procedure replaced, which needs no free slot. The
  // full-table check comes before the name check, so an overlong name on a full table reports
  // OVW_ERR_TABLE_FULL.
  for (int i = 0; i < connection.action_callback_count; ++i) {
    action_callback& known = connection.action_callbacks[i];
    if (name == known.name) {
      known.proc = proc;
      known.client_data = client_data;
      return 0;
    }
  }
  if (connection.action_callback_count >= OVW_MAX_CALLBACKS) {
    return fail(OVW_ERR_TABLE_FULL, "");
  }
  action_callback added{};
  if (!copy_name(added.name, name)) return fail(OVW_ERR_BAD_ARGUMENT, "");
  added.proc = proc;
  added.client_data = client_data;
  connection.action_callbacks[connection.action_callback_count++] = added;
  return 0;
}

int OVwSelectObject(OVwMapInfo* map, OVwObjectId id, int flag) {
  if (!connection.connected) return fail(OVW_ERR_NOT_CONNECTED, "");
  if (map == nullptr) return fail(OVW_ERR_BAD_ARGUMENT, "");
  // Id 0 is logged without a database lookup.
  if (id != 0 && !is_object(id)) return fail(OVW_ERR_NO_OBJECT, "");
  char line[OVW_NAME_MAX + 64];
  // The precision bounds the map name, so the line fits in the buffer.
  std::snprintf(line, sizeof line, "select %.*s %u %d\n", OVW_NAME_MAX, map->name, id, flag);
  return append_to_log(line);
}

int OVwDone() {
  if (!connection.connected) return fail(OVW_ERR_NOT_CONNECTED, "");
  return append_to_log("done\n");
}

int OVwDbInit() { return read_database(database); }

int OVwDbDone() {
  // Clears loaded, so database queries then return 0 or null until the next read.
  database = map_database{};
  return 0;
}

OVwFieldId OVwDbFieldNameToFieldId(const char* field_name) {
  if (field_name == nullptr || !database.loaded) return 0;
  for (size_t i = 0; i < database.field_names.size(); ++i) {
    if (database.field_names[i] == field_name) return static_cast<OVwFieldId>(i + 1);
  }
  return 0;
}

const char* OVwDbGetFieldStringValue(OVwObjectId id, OVwFieldId field_id) {
  // The returned pointer stays valid only until the database is replaced, whether by OVwDbInit,
  // OVwDbDone, _OVwInit or DispatchMessageA handling an action.
  if (!database.loaded || field_id <= 0) return nullptr;
  auto found = database.index.find(index_key(id, field_id));
  if (found == database.index.end()) return nullptr;
  return database.fields[found->second].value.c_str();
}

OVwObjectIdList* OVwDbListObjectsByFieldValue(const OVwFieldBinding* binding) {
  if (!database.loaded) {
    fail(OVW_ERR_MAPDB, "");
    return nullptr;
  }
  if (binding == nullptr || binding->field_val == nullptr || binding->field_id <= 0 ||
      static_cast<size_t>(binding->field_id) > database.field_names.size() ||
      binding->field_val->field_type != OVW_STRING_FIELD ||
      binding->field_val->string_value == nullptr) {
    fail(OVW_ERR_BAD_ARGUMENT, "");
    return nullptr;
  }
  std::string_view wanted(binding->field_val->string_value);
  std::vector<OVwObjectId> found;
  // A linear scan in order of first appearance. Since each object and field pair is stored once,
  // no object id is listed twice.
  for (const field_record& field : database.fields) {
    if (field.field_id == binding->field_id && field.value == wanted) {
      found.push_back(field.object_id);
    }
  }
  // With no match the list has count 0 and null ids; either way the caller releases it with
  // OVwDbFreeObjectIdList.
  auto* list = new OVwObjectIdList{static_cast<int>(found.size()), nullptr};
  if (!found.empty()) {
    list->object_ids = new OVwObjectId[found.size()];
    std::memcpy(list->object_ids, found.data(), found.size() * sizeof(OVwObjectId));
  }
  return list;
}

void OVwDbFreeObjectIdList(OVwObjectIdList* list) {
  if (list == nullptr) return;
  delete[] list->object_ids;
  delete list;
}

// Returns 1 with msg filled, or 0 at end of input or when unconnected. Blank lines, '#' lines and
// unparsable lines are passed over, the last being reported on stderr.
int GetMessageA(MSG* msg, void* /*window*/, unsigned /*first*/, unsigned /*last*/) {
  if (msg == nullptr || !connection.connected || connection.events == nullptr) return 0;
  char line[512];
  while (std::fgets(line, sizeof line, connection.events) != nullptr) {
    size_t length = std::strlen(line);
    bool complete = length > 0 && line[length - 1] == '\n';
    // No line feed before end of file means fgets filled the buffer (511 characters); a final line
    // without a line feed is still accepted.
    if (!complete && !std::feof(connection.events)) {
      // Longer than any event can be: skip the rest of it.
      int c;
      while ((c = std::fgetc(connection.events)) != EOF && c != '\n') {
      }
      std::fprintf(stderr, "ignored map event line (too long): %.60s...\n", line);
      continue;
    }
    // A carriage return left here is treated as a word separator by ovw_parse_event_line.
    if (complete) line[--length] = '\0';
    std::string_view text(line, length);
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos || text[start] == '#') continue;
    if (ovw_parse_event_line(text, msg)) return 1;
    std::fprintf(stderr, "ignored map event line: %s\n", line);
  }
  return 0;
}

int TranslateMessage(const MSG* /*msg*/) { return 0; }

long DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  if (msg->kind == OVW_MSG_EVENT) {
    // A callback may end the process; those registered first run first.
    for (int i = 0; i < connection.event_callback_count; ++i) {
      const event_callback& cb = connection.event_callbacks[i];
      if (cb.event == msg->event) cb.proc(cb.client_data, msg->event, msg->argument);
    }
    return 0;
  }
  if (msg->kind != OVW_MSG_ACTION) return 0;
  // Names are unique in the table, so at most one callback matches. An action with no match
  // returns 0 and writes nothing to the log.
  for (int i = 0; i < connection.action_callback_count; ++i) {
    const action_callback& cb = connection.action_callbacks[i];
    if (std::strcmp(cb.name, msg->action_name) != 0) continue;
    // The operator may have changed the map since the last pick; a database that cannot
    // be read now leaves the one read before in place.
    map_database fresh;
    if (read_database(fresh) == 0) database = std::move(fresh);
    // The callback gets a copy, so its changes to the map do not reach msg.
    OVwMapInfo map = msg->map;
    int result = cb.proc(cb.client_data, OVW_ACTION_EVENT, cb.name, "", 0, nullptr, &map);
    char line[2 * OVW_NAME_MAX + 64];
    std::snprintf(line, sizeof line, "action %s %s returned %d\n", msg->action_name,
                  msg->map.name, result);
    // A failure to write the log is recorded in last_error but does not change the returned
    // result.
    append_to_log(line);
    return result;
  }
  return 0;
}
