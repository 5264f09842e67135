// vltgts
//
// A map application: it connects to the map, registers the menu action "VantrellShow"
// and waits in the map's event loop. Each pick of the action selects on the map every
// node whose SNMP sysName is listed in the node-name list (the dnsfile setting), one
// name a line, matched exactly as written. Platform event 1 ends the program.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/settings.h"
#include "platform/ovw.h"

namespace {

// Node-name list lines are read in pieces of at most 127 characters; a longer line is
// handled as several names.
constexpr int name_line_size = 128;

// Platform event 1 ends the program at once: with status 1 when the event's argument is
// 0, else with status 0.
void exit_callback(void* /*client_data*/, int /*event*/, long argument) {
  std::fflush(stdout);
  std::exit(argument == 0 ? 1 : 0);
}

// Looks up one listed name and adds its node to the map's selection.
void select_node(OVwMapInfo* map, OVwFieldBinding* binding, const char* name) {
  binding->field_val->string_value = name;
  OVwObjectIdList* list = OVwDbListObjectsByFieldValue(binding);
  OVwObjectId id = 0;
  bool taken = false;
  if (list == nullptr) {
    std::printf("Could not find %s\n", name);
  } else {
    if (list->count == 0) {
      std::printf("Unable to find object with sysname of %s\n", name);
    } else {
      if (list->count > 1) std::printf("Not just one object with sysname of %s\n", name);
      id = list->object_ids[0];
      taken = true;
    }
    OVwDbFreeObjectIdList(list);
  }
  if (!taken) return;
  long rc = OVwSelectObject(map, id, 0);
  if (rc != 0) std::printf("Selection process failed = %ld\n", rc);
}

// The "VantrellShow" action. The result goes back to the platform: 0 after the list
// was worked through (or could not be read), 1 when the list does not exist, 4 when it
// could neither be opened nor created.
int action_callback(void* /*client_data*/, int /*event*/, const char* /*action_name*/,
                    const char* /*menu_item*/, int /*selection_count*/,
                    const OVwObjectId* /*selection*/, OVwMapInfo* map) {
  const char* path = settings.dnsfile;
  struct stat st;
  if (stat(path, &st) != 0) {
    std::fprintf(stderr,
                 "Unable to access dns file (%s)\n"
                 "Either no collections have been configured so there is nothing to do\n"
                 "OR\n"
                 "File permissions need changing.\n"
                 "Exiting\n",
                 path);
    return 1;
  }

  OVwSelectObject(map, 0, 1);

  OVwFieldValue value{};
  value.is_list = 0;
  value.field_type = OVW_STRING_FIELD;
  OVwFieldBinding binding{OVwDbFieldNameToFieldId("SNMP sysName"), &value};

  // The list may have gone since it was examined: create it empty then. Opening for
  // appending never cuts a list that exists but cannot be read.
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) f = std::fopen(path, "a");
  if (f == nullptr) {
    std::printf("Could not open '%s'\n", path);
    return 4;
  }
  std::fclose(f);

  f = std::fopen(path, "r");
  if (f == nullptr) {
    std::printf("The dnsfile could not be opened\n");
    OVwDone();
    return 0;
  }
  char line[name_line_size];
  bool previous_was_cut = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    size_t length = std::strlen(line);
    bool has_line_feed = length > 0 && line[length - 1] == '\n';
    // The line feed of a name that filled the whole piece is no name of its own.
    bool lone_line_feed = previous_was_cut && length == 1 && has_line_feed;
    previous_was_cut = !has_line_feed;
    if (lone_line_feed) continue;
    if (has_line_feed) line[length - 1] = '\0';
    select_node(map, &binding, line);
  }
  std::fclose(f);
  OVwDone();
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  std::printf("Vltgts Version %s%s\n", "2.4.10.", "6 2003/09/30");
  std::printf("Part of the Vantrell network tools, made by the Vantrell developers\n");
  std::printf("Runs on the map platform, a product of the map platform's vendor\n");

  load_settings(argv[0]);
  print_settings();

  if (_OVwInit(6) != 0) {
    std::printf("ovwinit failed: %s\n", OVwErrorMsg(OVwError()));
    return 1;
  }
  std::printf("ovwinit succeeded\n");

  OVwAddCallback(1, 0, exit_callback, nullptr);

  std::printf("adding action (menu bar selection) callbacks\n");
  OVwAddActionCallback("VantrellShow", action_callback, nullptr);
  std::fflush(stdout);

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) != 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
