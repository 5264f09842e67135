// Conversion of the collector's data files into the round-robin file of a device instance,
// and the conversion state that the conversion and the graph command builders share.
//
// The round-robin file of a device instance is rrddd + device + "/" + device + "." +
// instance + ".rrd"; it must exist already (the conversion only updates it). Its data
// sources are the variables of the instance's group, in this order:
//   interface (types 0, 3 given explicitly, -3/-4 given explicitly, any other): in, out,
//             inerr, outerr (octets as bits per second, errors as a count per step)
//   interface octets only (type 1): in, out
//   CPU (type 2): in (average of the samples)
//   generic (type -1): x (average of the samples); the instance text is label.sub
// Per data source the file keeps the resume point of that variable's collected-data file
// (avalue: byte offset of the last record consumed, bvalue: its end time, cvalue: its
// address word) and dvalue, the time since which the variable has had no data (0 while it
// has data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "common/device.h"

// ---- Conversion state -------------------------------------------------------------------
//
// Process-wide; overwritten by every last_info and every convert_variable that queried a
// file successfully, and left unchanged by a failed query. After last_info (or a
// conversion) for a device instance these describe that instance's round-robin file:
//   conversion_state.last_update   last update time of the file, seconds since 1970
//                                  (0 until a file was queried); a conversion leaves the
//                                  time of the last row it stored
//   settings.sample_interval       the file's step in seconds (initially sample_time)
//   settings.PrimaryDataPts        row count of the file's first archive (initially the
//                                  setting's value)
struct conversion_state_record {
  int32_t last_update;
};
extern conversion_state_record conversion_state;

// The file's step and first-archive row count, as the graph builders take them.
int32_t conversion_step();
int32_t conversion_rows();

// ---- Limits -----------------------------------------------------------------------------

// A conversion request is copied before it is split: at most this many characters.
constexpr size_t conversion_request_limit = 255;
// The address text given to convert_variable: at most this many characters.
constexpr size_t conversion_address_limit = 19;
// The argument texts of one update call live in an area of this many bytes; the vector
// holds at most conversion_vector_size entries. A batch is sent once its text exceeds
// conversion_batch_text or its vector holds more than conversion_batch_args entries.
constexpr size_t conversion_area_size = 10000;
constexpr int conversion_vector_size = 550;
constexpr size_t conversion_batch_text = 9500;
constexpr int conversion_batch_args = 540;

// ---- Operations -------------------------------------------------------------------------

// Path of the round-robin file of a device instance: rrddd + device + '/' + device + "." +
// instance + ".rrd".
std::string conversion_file_path(const char* device, const char* instance);

// Turns a conversion request "device|key|sub" (split in place) into the arguments of
// convert_variable, or checks a device against the node-name list (setting dnsfile).
//   mode 0 (listing check): -1 when the device is a line of the node-name list, 0 when it
//     is not, 1 when the device file lookup fails or the list cannot be opened ("Could
//     not open '%s'\n"). No output is set.
//   any other mode: 0 with *device (pointing into the request), address (room for
//     device_address_size), instance (room for device_instance_size) and *type set; 1 when
//     the device file lookup fails. For a type 3 entry (pair of channels, n the number in
//     the request's third part) channel n+1 is converted at once as a type 0 instance and
//     the outputs name channel n+2 with type 0, for the caller to convert; when the
//     conversion of channel n+1 failed its result is returned instead of 0 (the outputs
//     are set all the same).
//   A text with fewer than two '|' gives 0 in either mode and sets nothing.
// Types -3 and -4 are handed back like any other type.
int resolve_conversion_request(const char** device, char* address, char* instance, char* request, int32_t* type,
                               int mode, int* cf_mask);

// Reads the state of a device instance's round-robin file into the conversion state and
// its consolidation mask (bit 1 << function index per archive: AVERAGE 0, MIN 1, MAX 2,
// LAST 3) into *cf_mask. 0, or the negative result of the last-update query after
// printing "Problem getting last info from %s\n" (and "ERROR: %s\n" with the engine's
// text).
int last_info(const char* device, const char* instance, int* cf_mask);

// Brings the round-robin file of one device instance up to date from the collector's data
// files. When text + offset is a conversion request "device|key|sub" the device, address,
// instance and type come from its device file (the arguments given for them are unused;
// types -3 and -4 are refused; a type 3 entry converts channels n+1 and n+2 as type 0
// instances). Otherwise device, address and type are used as given and the whole text is
// the instance text. *cf_mask receives the file's consolidation mask.
// Result: 0 when the conversion ran or had nothing to do; 1 when the device file lookup
// failed, the type is -3 or -4, the request or address is unusable, or a collected-data
// file could not be opened; a negative engine result when the round-robin file could not
// be queried or an update failed. After a failed update nothing more is written: the file
// keeps the rows and resume points of the batches before it, so the next run continues
// from there. Messages and debug lines go to standard output.
int convert_variable(const char* device, const char* address, const char* text, int32_t type, int offset,
                     int* cf_mask);

// Writes count values as "%ld" joined by ':' into destination (room bytes, terminator
// included). Returns the position just after the terminator, or nullptr (and writes
// nothing usable) when the list does not fit.
char* value_list_text(char* destination, size_t room, int count, const int32_t* values);

// Records read from collected-data files by the conversions of this process.
extern long conversion_records_read;

// ---- Replaceable services (tests) -------------------------------------------------------

// The present time as the conversion sees it; time(nullptr) unless replaced.
extern time_t (*conversion_clock)();
// The update the batches are sent through; update_rrd unless replaced.
extern int (*conversion_update)(int argc, char** argv);
