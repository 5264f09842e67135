// The platform map and its object database, as the map tools use them, and the message
// loop through which the map's events reach a map application.
//
// Installation directory: $OV_PATH (unset: /opt/OV; a trailing '/' is ignored; set but
// empty: no installation).
//
// The map database is the text file $OV_PATH/conf/mapdb.txt, one field of one object a
// line:
//     OBJECT_ID<TAB>FIELD_NAME<TAB>VALUE
// OBJECT_ID is a decimal number from 1 to 4294967295; the value runs to the end of the
// line (the line feed excluded), blanks, tabs and quotes included. Lines starting with '#',
// empty lines and lines of any other form are passed over. A field id is the position
// (from 1) of the field name in order of first appearance. A second line for the same
// object and field replaces the value of the first. An object of the map database is an
// id that has at least one field.
//
// Map events come from the file named by OVW_EVENTS (a plain file or a FIFO), else from
// the standard input, one event a line, words separated by blanks or tabs:
//     action NAME MAP    runs the action callback registered under NAME, on map MAP
//     event N ARG        raises platform event N; its callbacks get ARG (a decimal
//                        integer) as their third argument
// Empty lines and lines starting with '#' are passed over; any other line is reported on
// the standard error stream and passed over. The end of the events ends the message loop.
// The map database is read again before every action runs, so a running application sees
// the database as it is when the operator picks the action.
//
// The map log is the file named by OVW_SELECTIONS, else $OV_PATH/log/selections. The
// layer appends one line per thing done on the map:
//     select MAP ID FLAG            OVwSelectObject (only selections that took place)
//     done                          OVwDone
//     action NAME MAP returned N    an action callback returned N to the platform
//
// Apart from the reports of bad event lines the layer prints nothing; failures leave a
// code for OVwError (below).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Error codes left for OVwError, with OVwErrorMsg texts ----
enum {
  OVW_ERR_NONE = 0,
  OVW_ERR_NO_INSTALLATION = 1,  // OV_PATH is set but empty
  OVW_ERR_EVENTS = 2,           // the event source cannot be opened
  OVW_ERR_MAPDB = 3,            // the map database cannot be read
  OVW_ERR_NOT_CONNECTED = 4,    // a map call before a successful _OVwInit
  OVW_ERR_BAD_ARGUMENT = 5,     // null pointer, unknown field, wrong value type
  OVW_ERR_NO_OBJECT = 6,        // the id is no object of the map database
  OVW_ERR_LOG = 7,              // the map log cannot be written
  OVW_ERR_TABLE_FULL = 8,       // too many callbacks registered
};

// Longest action name and map name an event line may carry.
constexpr int OVW_NAME_MAX = 127;
// How many callbacks of each kind can be registered.
constexpr int OVW_MAX_CALLBACKS = 16;
// Type code of a text field value.
constexpr int32_t OVW_STRING_FIELD = 3;
// Event code handed to action callbacks.
constexpr int OVW_ACTION_EVENT = 0;

typedef uint32_t OVwObjectId;
typedef int OVwFieldId;

// One open map, as named by the event that picked an action.
struct OVwMapInfo {
  char name[OVW_NAME_MAX + 1];
};

// A field value: for a text value, is_list 0, field_type OVW_STRING_FIELD and
// string_value pointing at the text.
struct OVwFieldValue {
  int32_t is_list;
  int32_t field_type;
  const char* string_value;
  int32_t reserved;
};

// A field and the value it must hold, for OVwDbListObjectsByFieldValue.
struct OVwFieldBinding {
  OVwFieldId field_id;
  OVwFieldValue* field_val;
};

// Objects found by OVwDbListObjectsByFieldValue; give it back with
// OVwDbFreeObjectIdList.
struct OVwObjectIdList {
  int count;
  OVwObjectId* object_ids;
};

// Called when platform event `event` occurs, with the event's argument third.
typedef void (*OVwEventCallbackProc)(void* client_data, int event, long argument);

// Called when the operator picks the action registered under `action_name`; `map` (the
// seventh argument) is the map on which it was picked. The stand-in hands an empty
// menu item and an empty selection. The result goes back to the platform.
typedef int (*OVwActionCallbackProc)(void* client_data, int event, const char* action_name,
                                     const char* menu_item, int selection_count,
                                     const OVwObjectId* selection, OVwMapInfo* map);

// ---- Map interface ----

// Connects to the map: opens the event source and reads the map database. 0 when
// connected, else an error code (also left for OVwError). `version` is not looked at.
int _OVwInit(int version);
// Code of the last failed call, OVW_ERR_NONE when none failed yet.
int OVwError();
// Text for an error code. For the last error it names the file concerned. The text
// lives until the next call of the layer.
const char* OVwErrorMsg(int code);
// Registers `proc` for platform event `event`; `source` 0 means events from anywhere.
// 0 on success, OVW_ERR_TABLE_FULL or OVW_ERR_BAD_ARGUMENT.
int OVwAddCallback(int event, int source, OVwEventCallbackProc proc, void* client_data);
// Registers `proc` under the action name; a second registration of a name replaces the
// first. 0 on success, OVW_ERR_TABLE_FULL or OVW_ERR_BAD_ARGUMENT.
int OVwAddActionCallback(const char* action_name, OVwActionCallbackProc proc,
                         void* client_data);
// Selects object `id` on `map` (id 0: the selection as a whole), appending
// "select MAP ID FLAG" to the map log. 0 on success; OVW_ERR_NO_OBJECT when the id is
// neither 0 nor an object of the map database, OVW_ERR_LOG when the log cannot be
// written, OVW_ERR_BAD_ARGUMENT for a null map, OVW_ERR_NOT_CONNECTED before _OVwInit.
int OVwSelectObject(OVwMapInfo* map, OVwObjectId id, int flag);
// Ends the application's use of the map ("done" in the map log). The event loop goes on.
int OVwDone();

// ---- Map database ----

// Reads the map database. 0 when it can be read, else OVW_ERR_MAPDB (or
// OVW_ERR_NO_INSTALLATION).
int OVwDbInit();
// Releases the map database. Safe whether or not OVwDbInit ran or succeeded.
int OVwDbDone();
// Field id of a field name; 0 when no object has such a field or no database is read.
OVwFieldId OVwDbFieldNameToFieldId(const char* field_name);
// Text of one field of one object; null when the object has no such field. The text
// belongs to the layer and lives until the database is read again or released.
const char* OVwDbGetFieldStringValue(OVwObjectId id, OVwFieldId field_id);
// Objects whose field equals the bound text exactly, in database order (possibly none);
// null when the lookup fails (no database, unknown field, a value that is not a text).
OVwObjectIdList* OVwDbListObjectsByFieldValue(const OVwFieldBinding* binding);
// Releases a list; a null list is ignored.
void OVwDbFreeObjectIdList(OVwObjectIdList* list);

// ---- Message loop ----

enum {
  OVW_MSG_ACTION = 1,
  OVW_MSG_EVENT = 2,
};

// One map event, as fetched by GetMessageA.
struct MSG {
  int kind;                           // OVW_MSG_ACTION or OVW_MSG_EVENT
  char action_name[OVW_NAME_MAX + 1];  // OVW_MSG_ACTION
  OVwMapInfo map;                     // OVW_MSG_ACTION
  int event;                          // OVW_MSG_EVENT
  long argument;                      // OVW_MSG_EVENT
};

// Waits for the next event and fills `msg`. 1 for an event; 0 at the end of the events,
// on a read error, or when not connected. `window`, `first` and `last` are not looked at.
int GetMessageA(MSG* msg, void* window, unsigned first, unsigned last);
// Nothing to translate for map events; returns 0.
int TranslateMessage(const MSG* msg);
// Runs the callbacks of the event: an action's callback (its result, also logged), or
// every callback registered for a platform event (result 0). 0 when none is registered.
long DispatchMessageA(const MSG* msg);
