// Error text, the file checks of open_rrd, the name lookups and the section layout.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "rrd/rrd.h"
#include "rrd/test_util.h"

namespace {

// Three GAUGE sources shared by the layout, open and lookup tests.
const std::vector<std::string> three_gauges = {"min,GAUGE,600,U,U", "avg,GAUGE,600,U,U", "max,GAUGE,600,U,U"};

// error_text_get returns null after a clear, and each set replaces the previous text instead of
// appending to it.
TEST(ErrorText, SetReplacesClearEmptiesAndLongTextIsCut) {
  error_text_clear();
  EXPECT_EQ(error_text_present(), 0);
  EXPECT_EQ(error_text_get(), nullptr);
  error_text_set("first %d", 1);
  error_text_set("second %s", "text");
  EXPECT_EQ(error_text_present(), 1);
  EXPECT_STREQ(error_text_get(), "second text");
  error_text_clear();
  EXPECT_EQ(error_text_get(), nullptr);

  // The new text may be built from the present one.
  error_text_set("inner");
  // The present text may be an argument of the next set and must still read correctly while the
  // new text is built.
  error_text_set("outer: %s", error_text_get());
  EXPECT_STREQ(error_text_get(), "outer: inner");

  // A text longer than the buffer is cut to error_text_size - 1 characters rather than refused.
  std::string long_name(10000, 'x');
  error_text_set("rrdopen can't open '%s'", long_name.c_str());
  EXPECT_EQ(strlen(error_text_get()), error_text_size - 1);
  error_text_clear();
}

TEST(Layout, ThreeSourcesTwoArchivesPlaceLiveHeadAndRows) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 1000, three_gauges, {"AVERAGE,1,10,0.5", "MAX,12,5,0.5"});
  // live_head follows the 120-byte static header, three 120-byte source definitions and two
  // 112-byte archive definitions: 120 + 360 + 224 = 704.
  EXPECT_EQ(live_head_offset(3, 2), 704u);
  // Then come 4 bytes of live_head, three 112-byte pdp records, six 80-byte cdp records and two
  // 4-byte rra_ptr records: 704 + 4 + 336 + 480 + 8 = 1532.
  EXPECT_EQ(header_size(3, 2), 1532u);
  image_copy c = load_image(file);
  EXPECT_EQ(c.row_area, 1532u);
  // The rows follow the header: 10 + 5 rows of three 8-byte values.
  EXPECT_EQ(c.bytes.size(), 1532u + 8 * 3 * 15);
  // The float check is stored as the documented little-endian bytes.
  const unsigned char expected[8] = {0x2F, 0x25, 0xC0, 0xC7, 0x43, 0x2B, 0x1F, 0x5B};
  EXPECT_EQ(memcmp(c.bytes.data() + 16, expected, 8), 0);
  EXPECT_EQ(c.last_update(), 1000);
}

// One way of spoiling a valid file and the text that open_rrd must give for it.
struct damage_case {
  const char* what;
  std::function<void(std::vector<unsigned char>&)> spoil;
  const char* text;  // exact text, or a part of it when `exact` is false
  bool exact;
};

void put32(std::vector<unsigned char>& b, size_t offset, uint32_t v) { put_u32(b.data() + offset, v); }

// Each spoiled copy must be refused in both open modes. Afterwards the stream and image are null,
// the error text is set and the file is unchanged.
TEST(OpenRrd, RefusesDamagedFilesWithTheirTexts) {
  // Two GAUGE sources, two archives of 4 and 3 rows: ds_def at 120, rra_def at 360,
  // live_head at 584, pdp_prep at 588, cdp_prep at 812, rra_ptr at 1132, rows at 1140.
  const size_t rra_def = 120 + 2 * 120;
  const size_t pdp = 584 + 4;
  const size_t rra_ptr = pdp + 2 * 112 + 4 * 80;
  // Two 4-byte rra_ptr records end the header.
  const size_t rows = rra_ptr + 8;
  // Static header fields used below: source count at 24, archive count at 28, step at 32. Within a
  // 112-byte archive definition, the row count is at 20 and steps per row at 24, and rra_ptr + 4
  // is archive 1's current row.
  const damage_case cases[] = {
      {"empty file", [](auto& b) { b.clear(); }, "not an RRD file", true},
      {"two bytes", [](auto& b) { b.resize(2); }, "not an RRD file", true},
      {"signature", [](auto& b) { b[2] = 'X'; }, "not an RRD file", true},
      {"signature terminator", [](auto& b) { b[3] = '!'; }, "not an RRD file", true},
      {"version 0003", [](auto& b) { b[7] = '3'; }, "cant handle RRD file version 0003", true},
      {"version 0002", [](auto& b) { b[7] = '2'; }, "cant handle RRD file version 0002", true},
      {"version without terminator", [](auto& b) { b[8] = '1'; }, "cant handle RRD file version 00011", true},
      {"float check big-endian",
       [](auto& b) {
         const unsigned char be[8] = {0x5B, 0x1F, 0x2B, 0x43, 0xC7, 0xC0, 0x25, 0x2F};
         memcpy(b.data() + 16, be, 8);
       },
       "This RRD created on other architecture", true},
      {"cut in static header", [](auto& b) { b.resize(60); }, "ends inside its static header", false},
      {"zero sources", [](auto& b) { put32(b, 24, 0); }, "no data sources, no archives or a zero step", false},
      {"zero archives", [](auto& b) { put32(b, 28, 0); }, "no data sources, no archives or a zero step", false},
      {"zero step", [](auto& b) { put32(b, 32, 0); }, "no data sources, no archives or a zero step", false},
      {"huge source count", [](auto& b) { put32(b, 24, 0xFFFFFFFFu); }, "shorter than its sections", false},
      {"huge archive count", [](auto& b) { put32(b, 28, 0x7FFFFFFFu); }, "shorter than its sections", false},
      {"counts whose product overflows",
       [](auto& b) {
         put32(b, 24, 0xFFFFFFFFu);
         put32(b, 28, 0xFFFFFFFFu);
         b.resize(size_t(1) << 16);
       },
       "shorter than its sections", false},
      {"zero row count", [=](auto& b) { put32(b, rra_def + 112 + 20, 0); }, "zero row count", false},
      {"zero steps per row", [=](auto& b) { put32(b, rra_def + 24, 0); }, "zero row count or steps per row", false},
      {"current row outside ring", [=](auto& b) { put32(b, rra_ptr + 4, 3); }, "current row 3 outside its 3 rows", false},
      {"row count beyond file", [=](auto& b) { put32(b, rra_def + 20, 5); }, "shorter than its sections and rows", false},
      {"last row cut by one byte", [](auto& b) { b.pop_back(); }, "shorter than its sections and rows", false},
      {"cut inside header sections", [=](auto& b) { b.resize(rows - 1); }, "shorter than its sections", false},
      {"unterminated name", [](auto& b) { memset(b.data() + 120, 'n', 20); }, "unterminated name or type", false},
      {"unterminated type", [](auto& b) { memset(b.data() + 240 + 20, 'T', 20); }, "unterminated name or type", false},
      {"unterminated function", [=](auto& b) { memset(b.data() + rra_def + 112, 'F', 20); }, "unterminated function",
       false},
      {"unterminated last reading", [=](auto& b) { memset(b.data() + pdp + 112, '9', 30); },
       "data source 1 has an unterminated last reading", false},
  };
  temp_dir dir;
  std::string good = dir.path("good.rrd");
  // The ring sizes are 4 and 3 rows, so raising archive 0 to 5 rows needs 16 bytes the file lacks.
  make_rrd(good, 300, 1000, {"a,GAUGE,600,U,U", "b,GAUGE,600,U,U"}, {"AVERAGE,1,4,0.5", "MAX,2,3,0.5"});
  const std::vector<unsigned char> valid = read_file(good);
  // After the header come 4 + 3 rows of two 8-byte values, which is 7 * 16 bytes.
  ASSERT_EQ(valid.size(), rows + 7 * 16);
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = valid;
    c.spoil(bytes);
    std::string file = dir.path("bad.rrd");
    write_file(file, bytes);
    for (int writable = 0; writable < 2; writable++) {
      // A non-null sentinel, so the test can see that open_rrd sets the stream back to null on
      // failure.
      FILE* stream = reinterpret_cast<FILE*>(1);
      rrd_image image;
      error_text_clear();
      EXPECT_EQ(open_rrd(file.c_str(), &stream, &image, writable), -1);
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(image.stat_head, nullptr);
      EXPECT_EQ(image.cdp_prep, nullptr);
      ASSERT_TRUE(error_text_present());
      if (c.exact) {
        EXPECT_STREQ(error_text_get(), c.text);
      } else {
        EXPECT_NE(strstr(error_text_get(), c.text), nullptr) << error_text_get();
        // Texts that only need to contain the expected part must also name the file.
        EXPECT_NE(strstr(error_text_get(), file.c_str()), nullptr) << error_text_get();
      }
    }
    // A refused open, even in writable mode, must not write to the file.
    EXPECT_EQ(read_file(file), bytes);  // a refused file is not touched
  }
  error_text_clear();
}

TEST(OpenRrd, MissingFileNamesItAndValidFileStandsAtRows) {
  temp_dir dir;
  std::string missing = dir.path("missing.rrd");
  FILE* stream = nullptr;
  rrd_image image;
  EXPECT_EQ(open_rrd(missing.c_str(), &stream, &image, 0), -1);
  // A missing file gives the same text as one that fopen cannot open.
  EXPECT_EQ(std::string(error_text_get()), "rrdopen can't open '" + missing + "'");
  error_text_clear();

  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 1000, three_gauges, {"AVERAGE,1,10,0.5", "MAX,12,5,0.5"});
  ASSERT_EQ(open_rrd(file.c_str(), &stream, &image, 1), 0);
  // The stream stands at 1532, header_size(3, 2), which is the start of the row area.
  EXPECT_EQ(ftell(stream), 1532);
  EXPECT_EQ(rrd_ds_count(&image), 3u);
  EXPECT_EQ(rrd_rra_count(&image), 2u);
  EXPECT_EQ(rrd_step_secs(&image), 300u);
  EXPECT_EQ(rrd_row_count(&image, 1), 5u);
  EXPECT_EQ(rrd_pdps_per_row(&image, 1), 12u);
  free_rrd_image(&image);
  EXPECT_EQ(image.ds_def, nullptr);
  // free_rrd_image re-initialises the image, so this second call frees nothing twice.
  free_rrd_image(&image);  // freeing an empty image is harmless
  fclose(stream);
  EXPECT_FALSE(error_text_present());
}

TEST(Lookups, TypeAndFunctionNamesAreExactAndCaseSensitive) {
  const char* types[] = {"COUNTER", "ABSOLUTE", "GAUGE", "DERIVE", "DIFFERENCE"};
  for (int i = 0; i < 5; i++) EXPECT_EQ(ds_type_index(types[i]), i);
  const char* functions[] = {"AVERAGE", "MIN", "MAX", "LAST"};
  for (int i = 0; i < 4; i++) EXPECT_EQ(cf_index(functions[i]), i);
  EXPECT_FALSE(error_text_present());

  EXPECT_EQ(ds_type_index("gauge"), -1);
  EXPECT_STREQ(error_text_get(), "unknown date aquisition function 'gauge'");
  // A trailing space is enough to miss, because names are compared in full.
  EXPECT_EQ(ds_type_index("GAUGE "), -1);
  EXPECT_EQ(cf_index("average"), -1);
  EXPECT_STREQ(error_text_get(), "unknown consolidation function 'average'");
  // An empty name matches nothing and is quoted as empty in the text.
  EXPECT_EQ(cf_index(""), -1);
  EXPECT_STREQ(error_text_get(), "unknown consolidation function ''");
  error_text_clear();
}

TEST(Lookups, FindDsTakesTheFirstOfEqualNames) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 1000, three_gauges, {"AVERAGE,1,10,0.5"});
  std::vector<unsigned char> bytes = read_file(file);
  // Offset 240 is source 1's definition, whose name starts the record; it now reads "min" like
  // source 0.
  memcpy(bytes.data() + 120 + 120, "min\0", 4);  // source 1 named like source 0
  write_file(file, bytes);
  FILE* stream = nullptr;
  rrd_image image;
  ASSERT_EQ(open_rrd(file.c_str(), &stream, &image, 0), 0);
  // With duplicate names the first source wins, and a found name sets no error text.
  EXPECT_EQ(find_ds(&image, "min"), 0);
  EXPECT_EQ(find_ds(&image, "max"), 2);
  EXPECT_FALSE(error_text_present());
  EXPECT_EQ(find_ds(&image, "avg"), -1);
  EXPECT_STREQ(error_text_get(), "unknown data source name 'avg'");
  // "mi" is a prefix of "min" but is not accepted as a match.
  EXPECT_EQ(find_ds(&image, "mi"), -1);
  error_text_clear();
  free_rrd_image(&image);
  fclose(stream);
}

}  // namespace
