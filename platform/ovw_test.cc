/*
 * Tests the map layer through its public calls against a fresh temporary installation per test,
 * found through OV_PATH, OVW_EVENTS and OVW_SELECTIONS. SetUp writes a map database full of edge
 * cases and an empty event file. The tests check field numbering and lookups, failure codes and
 * the file names in their messages, the lines appended to the map log, and the message loop
 * carrying event lines to callbacks. The callbacks record into the global `seen`, which a test
 * clears before it dispatches; TearDown releases the database so the next test starts unread.
 */
#include "platform/ovw.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ovw_testkit.h"

namespace {

using ovw_testkit::read_file;
using ovw_testkit::write_file;

// A map database with the things that must be passed over (comments, short lines, bad
// ids, an empty field name), values with blanks, quotes and tabs, a replaced value and a
// name shared by two objects.
const char* const kDatabase =
    "# comment line\n"
    "10\tSNMP sysName\tcore1\n"
    "10\tIP Address\t10.0.0.1\n"
    "\n"
    "no tabs here\n"
    "0\tSNMP sysName\tzero id\n"
    "x7\tSNMP sysName\tbad id\n"
    "4294967296\tSNMP sysName\ttoo big\n"
    "11\t\tempty field name\n"
    "11\tSNMP sysName\t \"edge 1\". \n"
    "12\tSNMP sysName\tcore1\n"
    "13\tSelection Name\ttab\tinside\n"
    "4294967295\tSNMP sysName\tlast\n"
    "12\tIP Address\t10.0.0.2\n"
    "12\tIP Address\t10.0.0.3\n";

class MapLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ovw_testkit::make_temp_dir();
    // An ASSERT in SetUp ends the test before it runs, so no test works without its directory.
    ASSERT_FALSE(dir_.empty());
    // A trailing '/' on OV_PATH must not matter.
    setenv("OV_PATH", (dir_ + "/ov/").c_str(), 1);
    setenv("OVW_SELECTIONS", (dir_ + "/selections").c_str(), 1);
    setenv("OVW_EVENTS", (dir_ + "/events").c_str(), 1);
    // write_file creates ov/conf on the way, so this also makes the installation directory.
    write_file(dir_ + "/ov/conf/mapdb.txt", kDatabase);
    // An empty but existing event source lets _OVwInit succeed; GetMessageA then returns 0 at
    // once.
    write_file(dir_ + "/events", "");
  }
  void TearDown() override {
    OVwDbDone();
    ovw_testkit::remove_tree(dir_);
  }
  std::string selections() { return read_file(dir_ + "/selections"); }

  std::string dir_;
};

// Returns the found ids, with *failed true only when the layer gave no list at all, which tells an
// empty match from a failed lookup; the list is released either way, a null one included.
std::vector<OVwObjectId> list_by_value(OVwFieldId field, const char* text, bool* failed) {
  OVwFieldValue value{0, OVW_STRING_FIELD, text, 0};
  OVwFieldBinding binding{field, &value};
  OVwObjectIdList* list = OVwDbListObjectsByFieldValue(&binding);
  *failed = list == nullptr;
  std::vector<OVwObjectId> ids;
  if (list != nullptr) ids.assign(list->object_ids, list->object_ids + list->count);
  OVwDbFreeObjectIdList(list);
  return ids;
}

TEST_F(MapLayer, DatabaseFieldsAndValues) {
  ASSERT_EQ(OVwDbInit(), 0);
  // Field ids follow first appearance; the empty field name never became a field.
  EXPECT_EQ(OVwDbFieldNameToFieldId("SNMP sysName"), 1);
  EXPECT_EQ(OVwDbFieldNameToFieldId("IP Address"), 2);
  EXPECT_EQ(OVwDbFieldNameToFieldId("Selection Name"), 3);
  // Field names are matched case-sensitively.
  EXPECT_EQ(OVwDbFieldNameToFieldId("snmp sysname"), 0);
  // Line "11\t\tempty field name" gave no field, so the empty name has no id.
  EXPECT_EQ(OVwDbFieldNameToFieldId(""), 0);

  struct {
    OVwObjectId id;
    OVwFieldId field;
    const char* value;  // null: no such field
  } cases[] = {
      {10, 1, "core1"},
      {11, 1, " \"edge 1\". "},
      {13, 3, "tab\tinside"},
      {12, 2, "10.0.0.3"},  // the later line replaced the value
      {4294967295u, 1, "last"},
      {10, 3, nullptr},
      {0, 1, nullptr},
      {7, 1, nullptr},
      {10, 0, nullptr},
      {10, 99, nullptr},
  };
  // Ids 0 and 7 come from skipped lines ("0" and "x7"), and fields 0 and 99 were never numbered,
  // so all four give null.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "object " << c.id << " field " << c.field);
    const char* got = OVwDbGetFieldStringValue(c.id, c.field);
    if (c.value == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.value);
    }
  }
}

TEST_F(MapLayer, ListingByValue) {
  ASSERT_EQ(OVwDbInit(), 0);
  bool failed = false;
  // Both objects hold "core1" and come back in database order, 10 before 12.
  EXPECT_EQ(list_by_value(1, "core1", &failed), (std::vector<OVwObjectId>{10, 12}));
  EXPECT_FALSE(failed);
  // Exact comparison: blanks and quotes are part of the value.
  EXPECT_EQ(list_by_value(1, " \"edge 1\". ", &failed), (std::vector<OVwObjectId>{11}));
  EXPECT_TRUE(list_by_value(1, "\"edge 1\".", &failed).empty());
  EXPECT_FALSE(failed);
  EXPECT_TRUE(list_by_value(1, "core", &failed).empty());
  EXPECT_FALSE(failed);
  // Field 2 holds IP addresses, so the same text there matches nothing, which is an empty list
  // rather than a failure.
  EXPECT_TRUE(list_by_value(2, "core1", &failed).empty());
  EXPECT_FALSE(failed);

  // Failed lookups give no list at all.
  list_by_value(0, "core1", &failed);
  EXPECT_TRUE(failed);
  list_by_value(42, "core1", &failed);
  EXPECT_TRUE(failed);
  // field_type 1 is not OVW_STRING_FIELD, so the lookup fails even though the text would match.
  OVwFieldValue number{0, 1, "core1", 0};
  OVwFieldBinding binding{1, &number};
  EXPECT_EQ(OVwDbListObjectsByFieldValue(&binding), nullptr);
  OVwFieldBinding unbound{1, nullptr};
  EXPECT_EQ(OVwDbListObjectsByFieldValue(&unbound), nullptr);
  EXPECT_EQ(OVwDbListObjectsByFieldValue(nullptr), nullptr);
  OVwDbFreeObjectIdList(nullptr);

  // After release every lookup fails and every name maps to 0, as before any OVwDbInit.
  OVwDbDone();
  list_by_value(1, "core1", &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(OVwDbFieldNameToFieldId("SNMP sysName"), 0);
}

TEST_F(MapLayer, DatabaseUnavailable) {
  OVwDbDone();  // harmless without OVwDbInit
  struct {
    const char* ov_path;  // null: unset
    int expected;
  } cases[] = {
      {"", OVW_ERR_NO_INSTALLATION},
      {"/nonexistent-vantrell-dir", OVW_ERR_MAPDB},
  };
  for (const auto& c : cases) {
    setenv("OV_PATH", c.ov_path, 1);
    // An empty OV_PATH means no installation at all; a missing directory is an installation whose
    // database cannot be read.
    EXPECT_EQ(OVwDbInit(), c.expected) << c.ov_path;
    EXPECT_EQ(OVwDbFieldNameToFieldId("SNMP sysName"), 0);
  }
  // Without OV_PATH the default installation is looked for.
  unsetenv("OV_PATH");
  // Checked only on machines without a real default installation, where the read must fail and the
  // message must name the default path.
  if (!ovw_testkit::file_exists("/opt/OV/conf/mapdb.txt")) {
    EXPECT_EQ(OVwDbInit(), OVW_ERR_MAPDB);
    EXPECT_NE(std::string(OVwErrorMsg(OVwError())).find("/opt/OV/conf/mapdb.txt"),
              std::string::npos);
  }
}

TEST_F(MapLayer, InitFailuresNameTheFile) {
  setenv("OVW_EVENTS", (dir_ + "/no-events").c_str(), 1);
  // The event source is opened first, so its failure is reported even though the database is
  // readable.
  EXPECT_EQ(_OVwInit(6), OVW_ERR_EVENTS);
  EXPECT_EQ(OVwError(), OVW_ERR_EVENTS);
  EXPECT_NE(std::string(OVwErrorMsg(OVwError())).find(dir_ + "/no-events"), std::string::npos);
  MSG msg;
  // A failed _OVwInit leaves the layer unconnected: no events, and selections are refused.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  OVwMapInfo map{"m"};
  EXPECT_EQ(OVwSelectObject(&map, 0, 1), OVW_ERR_NOT_CONNECTED);

  setenv("OVW_EVENTS", (dir_ + "/events").c_str(), 1);
  std::remove((dir_ + "/ov/conf/mapdb.txt").c_str());
  // Now the events open and the database is missing, so the second step fails.
  EXPECT_EQ(_OVwInit(6), OVW_ERR_MAPDB);
  EXPECT_NE(std::string(OVwErrorMsg(OVwError())).find("/ov/conf/mapdb.txt"), std::string::npos);
  // Only the last error's text names a file; the last error is now OVW_ERR_MAPDB, so the events
  // code gives the plain text.
  EXPECT_STREQ(OVwErrorMsg(OVW_ERR_EVENTS), "cannot open the map events");
  // Failed connections append nothing to the map log.
  EXPECT_TRUE(selections().empty());
}

TEST_F(MapLayer, SelectionsAreLoggedOnlyWhenTheyTakePlace) {
  ASSERT_EQ(_OVwInit(6), 0);
  OVwMapInfo map{"default"};
  // Id 0 stands for the selection as a whole and needs no database object.
  EXPECT_EQ(OVwSelectObject(&map, 0, 1), 0);
  EXPECT_EQ(OVwSelectObject(&map, 12, 0), 0);
  EXPECT_EQ(OVwSelectObject(&map, 13, 0), 0);  // an object without a sysName is an object
  // 7 is no object (its line "x7" was skipped), so the call fails and no line is logged for it.
  EXPECT_EQ(OVwSelectObject(&map, 7, 0), OVW_ERR_NO_OBJECT);
  EXPECT_EQ(OVwSelectObject(&map, 4294967295u, 0), 0);
  EXPECT_EQ(OVwSelectObject(nullptr, 12, 0), OVW_ERR_BAD_ARGUMENT);
  // OVwDone appends "done"; the event loop is unaffected.
  EXPECT_EQ(OVwDone(), 0);
  EXPECT_EQ(selections(),
            "select default 0 1\n"
            "select default 12 0\n"
            "select default 13 0\n"
            "select default 4294967295 0\n"
            "done\n");

  // A log that cannot be written refuses the selection.
  setenv("OVW_SELECTIONS", (dir_ + "/missing-dir/selections").c_str(), 1);
  EXPECT_EQ(OVwSelectObject(&map, 12, 0), OVW_ERR_LOG);
  // OVW_ERR_LOG is the last error here, so its text names the unwritable path.
  EXPECT_NE(std::string(OVwErrorMsg(OVW_ERR_LOG)).find("missing-dir"), std::string::npos);

  // Without OVW_SELECTIONS the log lies in the installation.
  unsetenv("OVW_SELECTIONS");
  // The default log is $OV_PATH/log/selections; the trailing '/' on OV_PATH still gives
  // dir_/ov/log/selections, whose directory does not exist yet.
  EXPECT_EQ(OVwSelectObject(&map, 10, 0), OVW_ERR_LOG);  // no log directory yet
  ASSERT_EQ(mkdir((dir_ + "/ov/log").c_str(), 0755), 0);
  EXPECT_EQ(OVwSelectObject(&map, 10, 0), 0);
  EXPECT_EQ(read_file(dir_ + "/ov/log/selections"), "select default 10 0\n");
}

// What the callbacks below saw.
struct seen_call {
  std::string what;
  long value;
};
std::vector<seen_call> seen;

// client_data points at a single tag character, giving entries such as "A:event 31".
void record_event(void* client_data, int event, long argument) {
  seen.push_back({*static_cast<const char*>(client_data) + std::string(":event ") +
                      std::to_string(event),
                  argument});
}

// Checks the fixed arguments the layer hands to every action, then returns the int that
// client_data points at as the action's result.
int record_action(void* client_data, int event, const char* action_name, const char* menu_item,
                  int selection_count, const OVwObjectId* selection, OVwMapInfo* map) {
  EXPECT_EQ(event, OVW_ACTION_EVENT);
  EXPECT_STREQ(menu_item, "");
  EXPECT_EQ(selection_count, 0);
  EXPECT_EQ(selection, nullptr);
  // The database is read again for every pick: the field added after start is known.
  OVwFieldId added = OVwDbFieldNameToFieldId("Added Later");
  seen.push_back({std::string(action_name) + " on " + map->name, added});
  return *static_cast<const int*>(client_data);
}

TEST_F(MapLayer, EventsReachTheirCallbacks) {
  // Besides the valid lines this source holds malformed ones, a map name longer than OVW_NAME_MAX,
  // a 600-byte line, padding blanks and tabs, and a last line with no line feed, each of which
  // must be reported or still parsed.
  write_file(dir_ + "/events",
             "# operator session\n"
             "\n"
             "action Show map1\n"
             "event 31 7\n"
             "action Other map2\n"
             "bogus line\n"
             "action Show\n"
             "event x 1\n"
             "event 31 12abc\n"
             "action Show " + std::string(200, 'm') + "\n" +
             std::string(600, 'z') + "\n"
             "  event   32\t-5  \n"
             "action Show map3");  // the last line has no line feed
  ASSERT_EQ(_OVwInit(6), 0);
  // Static, so client_data stays valid for the whole loop; const_cast only matches the void*
  // parameter.
  static const char first_tag = 'A';
  static const char second_tag = 'B';
  static const int show_result = 4;
  EXPECT_EQ(OVwAddCallback(31, 0, record_event, const_cast<char*>(&first_tag)), 0);
  EXPECT_EQ(OVwAddCallback(32, 0, record_event, const_cast<char*>(&second_tag)), 0);
  EXPECT_EQ(OVwAddCallback(31, 0, nullptr, nullptr), OVW_ERR_BAD_ARGUMENT);
  EXPECT_EQ(OVwAddActionCallback("Show", record_action, const_cast<int*>(&show_result)), 0);
  // A 200-character name exceeds OVW_NAME_MAX and is refused, just as a null procedure is refused
  // above.
  EXPECT_EQ(OVwAddActionCallback(std::string(200, 'n').c_str(), record_action, nullptr),
            OVW_ERR_BAD_ARGUMENT);
  // The database changes after _OVwInit; the new field is only visible because the database is
  // read again before each action.
  write_file(dir_ + "/ov/conf/mapdb.txt", std::string(kDatabase) + "10\tAdded Later\tx\n");

  seen.clear();
  // Bad event lines are reported on stderr, captured here to check the reports.
  testing::internal::CaptureStderr();
  MSG msg;
  std::vector<long> results;
  while (GetMessageA(&msg, nullptr, 0, 0) != 0) {
    TranslateMessage(&msg);
    results.push_back(DispatchMessageA(&msg));
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);  // stays at the end

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].what, "Show on map1");
  // Fields number 1 to 3 in kDatabase, so the appended "Added Later" becomes field 4.
  EXPECT_EQ(seen[0].value, 4);  // field id of "Added Later"
  EXPECT_EQ(seen[1].what, "A:event 31");
  EXPECT_EQ(seen[1].value, 7);
  EXPECT_EQ(seen[2].what, "B:event 32");
  EXPECT_EQ(seen[2].value, -5);
  EXPECT_EQ(seen[3].what, "Show on map3");
  // Show, event, Other (nobody registered), event, Show.
  EXPECT_EQ(results, (std::vector<long>{4, 0, 0, 0, 4}));
  // Only dispatched action callbacks are logged; "Other" ran nothing and left no line.
  EXPECT_EQ(selections(),
            "action Show map1 returned 4\n"
            "action Show map3 returned 4\n");
  for (const char* reported :
       {"ignored map event line: bogus line\n", "ignored map event line: action Show\n",
        "ignored map event line: event x 1\n", "ignored map event line: event 31 12abc\n",
        "ignored map event line (too long): zzz"}) {
    EXPECT_NE(err.find(reported), std::string::npos) << reported;
  }
  // The 200-character map name is reported as an ordinary bad line, not as too long.
  EXPECT_NE(err.find("ignored map event line: action Show mmm"), std::string::npos);
  // Comment lines are passed over without a report.
  EXPECT_EQ(err.find("operator session"), std::string::npos);
}

TEST_F(MapLayer, ActionRegistrationReplacesAndIsBounded) {
  static const int first = 1;
  static const int second = 2;
  EXPECT_EQ(OVwAddActionCallback("Twice", record_action, const_cast<int*>(&first)), 0);
  EXPECT_EQ(OVwAddActionCallback("Twice", record_action, const_cast<int*>(&second)), 0);
  write_file(dir_ + "/events", "action Twice m\n");
  ASSERT_EQ(_OVwInit(6), 0);
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  seen.clear();
  // The second registration replaced the first: one call, returning 2.
  EXPECT_EQ(DispatchMessageA(&msg), 2);
  EXPECT_EQ(seen.size(), 1u);

  int result = 0;
  // Registers new names until one fails; 17 attempts exceed the 16 slots even in an empty table,
  // so the loop must end on a failure.
  for (int i = 0; i < OVW_MAX_CALLBACKS + 1 && result == 0; ++i) {
    result = OVwAddActionCallback(("name" + std::to_string(i)).c_str(), record_action, nullptr);
  }
  EXPECT_EQ(result, OVW_ERR_TABLE_FULL);
}

}  // namespace
