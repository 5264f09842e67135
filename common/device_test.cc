/*
 * Tests find_device_entry against device files written to a temporary directory that
 * settings.devcfgdir points at during each test. The fixture's find copies each request into its
 * text member, because the function splits that text in place and the returned device, key and sub
 * keep pointing into it after the call; standard output is captured so printed pages can be
 * compared. The cases cover every entry type, first-match order, sub-instance lists and how they
 * end, requests with too few bars, size and read failures, an fopen failure, an over-long first
 * line, and files with NUL bytes or lines of the greatest length.
 */
#include "common/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "common/test_support.h"

using test_support::capture;
using test_support::write_file;

namespace {

// The expected output starts with this text when QUERY_STRING is set.
const char page_header[] =
    "Content-type: text/html\n\n<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n";

// A device file with every entry type, a repeated key and two sub-instance lists.
const char router_file[] =
    "192.0.2.7\n"
    "1 0 ignored rest\n"
    "2 1\n"
    "cpu 2\n"
    "ch 3\n"
    "5  7\n"
    "noType\n"
    "skip -3\n"
    "temp -1 generic\n"
    "t1 first\n"
    "t2\n"
    "\n"
    "1 5\n"
    "t3 9\n"
    "temp -1\n"
    "t9\n"
    "last -1\n"
    "a1\n"
    "ab";  // no final line end: the last list line loses its "b"

class FindDeviceEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUERY_STRING");
    devcfgdir = dir.path() + "/";
    settings.devcfgdir = devcfgdir.c_str();
    write_file(dir / "router.mst", router_file);
  }
  void TearDown() override { settings.devcfgdir = ""; }

  struct outcome {
    int result;
    device_entry entry;
    std::string out;
  };
  outcome find(const std::string& request) {
    outcome o;
    text = request;
    text.push_back('\0');
    capture cap;
    o.result = find_device_entry(text.data(), &o.entry);
    o.out = cap.out();
    return o;
  }

  test_support::temp_dir dir;
  std::string devcfgdir;
  std::string text;  // the request being split
};

// "router|last|a" is found because the unterminated last line "ab" is cut to "a"; "router|t1|"
// hits the list line "t1 first" as an entry whose type field has no digits, so its type is 0.
TEST_F(FindDeviceEntry, EntriesByKeyAndType) {
  struct {
    const char* request;
    int result;
    int32_t type;
    const char* instance;
  } cases[] = {
      {"router|1|", device_found, 0, "1"},          // the first of two "1" entries wins
      {"router|2|x", device_found, 1, "2"},
      {"router|cpu|", device_found, 2, "cpu"},
      {"router|ch|4", device_found, 3, "ch"},
      {"router|5|", device_found, 0, "5"},          // two spaces: empty type field
      {"router|noType|", device_found, 0, "noType"},
      {"router|skip|", device_found, -3, "skip"},
      {"router|temp|t1", device_found, -1, "temp.t1"},
      {"router|temp|t2", device_found, -1, "temp.t2"},
      {"router|t1|", device_found, 0, "t1"},        // list lines are entry candidates too
      {"router|t3|", device_found, 9, "t3"},
      {"router|last|a", device_found, -1, "last.a"},
      {"router|last|a1", device_found, -1, "last.a1"},
      {"router|last|ab", device_failed, 0, ""},     // lost its last character
      {"router|temp|t9", device_failed, 0, ""},     // list ended first; later entries unsearched
      {"router|absent|", device_failed, 0, ""},
      {"router|tem|t1", device_failed, 0, ""},      // keys compare exactly
      {"router||x", device_failed, 0, ""},
  };
  // A failure is expected to leave the address and instance empty and the type 0, because the
  // function clears its results before the lookup; none of these failures print anything.
  for (const auto& c : cases) {
    outcome o = find(c.request);
    EXPECT_EQ(o.result, c.result) << c.request;
    EXPECT_EQ(o.out, "") << c.request;
    EXPECT_EQ(o.entry.type, c.type) << c.request;
    EXPECT_STREQ(o.entry.instance, c.instance) << c.request;
    EXPECT_STREQ(o.entry.address, c.result == device_found ? "192.0.2.7" : "") << c.request;
  }
}

// Only the first two bars are replaced, so the third stays inside sub; the pointers can still be
// read here because text is a fixture member.
TEST_F(FindDeviceEntry, RequestIsSplitInPlace) {
  outcome o = find("router|temp|t1|more");
  EXPECT_EQ(o.result, device_failed);  // the sub "t1|more" is not in the list
  EXPECT_STREQ(o.entry.device, "router");
  EXPECT_STREQ(o.entry.key, "temp");
  EXPECT_STREQ(o.entry.sub, "t1|more");

  o = find("router|2|");
  EXPECT_EQ(o.result, device_found);
  EXPECT_STREQ(o.entry.device, "router");
  EXPECT_STREQ(o.entry.key, "2");
  EXPECT_STREQ(o.entry.sub, "");
}

// No bar is replaced unless both are present, so text reads back unchanged.
TEST_F(FindDeviceEntry, FewerThanTwoBarsIsNoRequest) {
  for (const char* request : {"router", "router|1", ""}) {
    outcome o = find(request);
    EXPECT_EQ(o.result, device_not_request) << request;
    EXPECT_EQ(o.out, "");
    EXPECT_STREQ(text.c_str(), request);  // unchanged
  }
}

TEST_F(FindDeviceEntry, FileProblemsPrintTheirMessages) {
  write_file(dir / "nine.mst", "10.0.0.1\n");  // 9 bytes, a valid address line
  // Ten bytes pass the size check, so this file fails only because entry "1" is missing.
  write_file(dir / "ten.mst", "10.0.0.12\n");
  // An empty device name yields the path devcfgdir + ".mst", so this is the file whose size the
  // "|k|" request sees.
  write_file(dir / ".mst", "10.0.0.1\nk 0\n");
  // Reading from the directory fails at the first fgets, which gives the empty-file message rather
  // than the open message.
  mkdir((dir / "folder.mst").c_str(), 0755);  // opens, but nothing can be read
  struct {
    const char* request;
    std::string out;
  } cases[] = {
      {"missing|1|", "<HTML>\nConfig file is not available\n\n</HTML>\n"},
      {"nine|1|", "<HTML>\nConfig file is too small\n\n</HTML>\n"},
      {"ten|1|", ""},   // big enough; the entry is just missing
      {"|k|", ""},      // empty device: silent failure after the size checks
      {"folder|k|", "<HTML>\nConfig file is empty\n\n</HTML>\n"},
  };
  for (const auto& c : cases) {
    outcome o = find(c.request);
    EXPECT_EQ(o.result, device_failed) << c.request;
    EXPECT_EQ(o.out, c.out) << c.request;
  }
  // With QUERY_STRING set, the header is printed before the page; unsetting it again keeps later
  // outputs bare.
  setenv("QUERY_STRING", "x", 1);
  outcome o = find("nine|1|");
  EXPECT_EQ(o.out, std::string(page_header) + "<HTML>\nConfig file is too small\n\n</HTML>\n");
  unsetenv("QUERY_STRING");
}

// stat needs no descriptor, so the size checks pass and only fopen fails while the guard holds
// every descriptor.
TEST_F(FindDeviceEntry, OpenFailureIsReported) {
  outcome o;
  text = "router|1|";
  {
    capture cap;
    {
      test_support::no_free_descriptors guard;
      o.result = find_device_entry(text.data(), &o.entry);
    }
    o.out = cap.out();
  }
  EXPECT_EQ(o.result, device_failed);
  // The message names the full path built from devcfgdir.
  EXPECT_EQ(o.out, "Could not open '" + devcfgdir + "router.mst'\n");
}

TEST_F(FindDeviceEntry, LongFirstLineIsCutAndItsRestIsAnEntry) {
  write_file(dir / "long.mst", "192.168.100.200 xx5 2\nk 1\n");
  outcome o = find("long|xx5|");
  EXPECT_EQ(o.result, device_found);
  EXPECT_STREQ(o.entry.address, "192.168.100.200 ");  // 16 characters, not trimmed
  EXPECT_EQ(o.entry.type, 2);
}

TEST_F(FindDeviceEntry, HostileFilesStayInBounds) {
  // Every line before "k -1" begins with a NUL byte and so compares as an empty key; the list
  // after "k -1" is made of runs of 's', none equal to "zz", and it ends at the empty line.
  std::string nuls = std::string("10.0.0.1\0\0\0\0\0\0\0\0\0\0\n", 20) + "k\0-1\n" +
                     std::string(5000, '\0') + "\nk -1\n" + std::string(3000, 's') + "\n\n";
  write_file(dir / "nul.mst", nuls);
  outcome o = find("nul|k|zz");
  EXPECT_EQ(o.result, device_failed);

  // The longest key and sub-instance a line can hold still fit the instance text.
  std::string key(1019, 'k');
  std::string sub(1022, 's');
  // key + " -1" and sub each make 1022 characters before their line end, and the instance key "."
  // sub is 2042 characters, which fits the 2048-byte instance buffer with its terminator.
  write_file(dir / "big.mst", "10.0.0.1\n" + key + " -1\n" + sub + "\n");
  o = find("big|" + key + "|" + sub);
  EXPECT_EQ(o.result, device_found);
  EXPECT_EQ(std::string(o.entry.instance), key + "." + sub);
}

}  // namespace
