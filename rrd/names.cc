// Lookups of data-source type, consolidation function and data-source names.
#include <cstring>

#include "rrd/rrd.h"

// The order of these tables fixes the indices the lookups return and the bit each function gets in
// the last-update query's mask.
const char* const ds_type_names[ds_type_count] = {"COUNTER", "ABSOLUTE", "GAUGE", "DERIVE", "DIFFERENCE"};
const char* const cf_names[cf_count] = {"AVERAGE", "MIN", "MAX", "LAST"};

// The match is exact and case-sensitive, so "gauge" or "GAUGE " give -1 and set the error text.
int ds_type_index(const char* type_name) {
  for (int i = 0; i < ds_type_count; i++) {
    if (strcmp(type_name, ds_type_names[i]) == 0) return i;
  }
  error_text_set("unknown date aquisition function '%s'", type_name);
  return -1;
}

int cf_index(const char* cf_name) {
  for (int i = 0; i < cf_count; i++) {
    if (strcmp(cf_name, cf_names[i]) == 0) return i;
  }
  error_text_set("unknown consolidation function '%s'", cf_name);
  return -1;
}

// A linear search that returns the first match, so of two sources with equal names the lower index
// wins. Prefixes do not match.
int find_ds(const rrd_image* image, const char* name) {
  uint32_t count = rrd_ds_count(image);
  for (uint32_t d = 0; d < count; d++) {
    // ds_name is terminated within its field (checked at open).
    if (strcmp(reinterpret_cast<const char*>(rrd_ds(image, d) + ds_name_off), name) == 0) return int(d);
  }
  error_text_set("unknown data source name '%s'", name);
  return -1;
}
