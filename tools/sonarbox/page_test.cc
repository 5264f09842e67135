// Page mode, run the way a web server runs it: QUERY_STRING set and the query's words as
// arguments, against the simulated router on loopback.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "tools/sonarbox/testkit.h"

namespace {

// OID prefix of the router's ping entry table. Requests are matched against it by substring, and a
// column number follows it after a dot.
const char ping_table[] = "1.3.6.1.4.1.9.9.16.1.1.1";

// Each test calls start first, which launches the simulator and builds an installation that points
// at the simulator's port. TearDown stops the simulator even when an assertion ended the test
// early.
class PageMode : public ::testing::Test {
 protected:
  scratch_dir dir;
  router_sim sim;
  sample_install install;

  // The extra_cfg text goes to make_install as additional configuration; the debug test passes
  // "debugprt 2\n" through it.
  void start(const std::string& router_config, const std::string& extra_cfg = "") {
    ASSERT_TRUE(start_router_sim(dir.path, router_config, sim)) << "simulator did not start";
    install = make_install(dir.path, sim.port, extra_cfg);
  }
  void TearDown() override { stop_router_sim(sim); }

  // Runs sonarbox as a CGI program would be run for the query made of these words.
  process_result run_page(const std::vector<std::string>& query_words,
                          std::vector<std::string> env = {}) {
    std::string query;
    for (const auto& word : query_words) query += (query.empty() ? "" : "+") + word;
    std::vector<std::string> argv = {program_path("sonarbox")};
    argv.insert(argv.end(), query_words.begin(), query_words.end());
    std::vector<std::string> full_env = base_env(install);
    bool query_given = false;
    // The query built from the words is added only when the caller supplies no QUERY_STRING. This
    // lets the Jetty test hand over a query that differs from the arguments.
    for (const auto& entry : env) query_given |= entry.rfind("QUERY_STRING=", 0) == 0;
    if (!query_given) full_env.push_back("QUERY_STRING=" + query);
    full_env.insert(full_env.end(), env.begin(), env.end());
    return run_process(argv, full_env);
  }
};

// Seven packets go out per target. With 7 replies the loss is 0; with 4 replies it is 3 of 7,
// shown truncated as 42. With 2 replies the expected row is silent.
const char three_targets[] =
    "sysname edge-router\n"
    "target 192.0.2.1 replies 7 rtt 1 2 3 complete first-poll\n"
    "target 192.0.2.2 replies 4 rtt 10 20 30 complete first-poll\n"
    "target 192.0.2.3 replies 2 rtt 5 6 7 complete first-poll\n";

TEST_F(PageMode, PrintsOneRowPerTargetWithLossFromTheReplies) {
  start(three_targets);
  // The two clock readings bracket the run, so the row number, which is the run's start time, can
  // be checked to lie between them.
  const time_t before = time(nullptr);
  process_result run = run_page({"127.0.0.1", "192.0.2.1", "192.0.2.2", "192.0.2.3"});
  const time_t after = time(nullptr);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  // The page carries the run's date, so it is normalized before the whole page is compared
  // exactly.
  ASSERT_TRUE(normalize_page_date(run.out)) << run.out;
  EXPECT_EQ(run.out, page::header + page::head("edge-router", "127.0.0.1") + page::table_head +
                         page::row("192.0.2.1", 0, "1", "2", "3") +
                         page::row("192.0.2.2", 42, "10", "20", "30") +
                         page::silent_row("192.0.2.3") + page::footer("/images/"));
  EXPECT_EQ(run.err, "");

  // Every ping used one row, named by the run's start time.
  const std::vector<std::string> requests = sim_requests(sim);
  ASSERT_FALSE(requests.empty());
  const std::string& last = requests.back();
  // The last request must be the final destroy, a set on column 16. The row number follows this
  // prefix, and atol stops at the first character that is not a digit.
  const std::string destroy_prefix = std::string("set private ") + ping_table + ".16.";
  ASSERT_EQ(last.rfind(destroy_prefix, 0), 0u) << last;
  const long row = std::atol(last.c_str() + destroy_prefix.size());
  EXPECT_GE(row, static_cast<long>(before));
  EXPECT_LE(row, static_cast<long>(after));
  // Every request that touches the ping table must carry that same row followed by a space, so the
  // row is the last component of the OID.
  for (const auto& request : requests) {
    if (request.find(ping_table) == std::string::npos) continue;
    EXPECT_NE(request.find("." + std::to_string(row) + " "), std::string::npos) << request;
  }
}

// All of these cases exit with status 1 and print only the CGI header and a short page. The empty
// request log checked afterwards shows that they stop before the router is contacted.
TEST_F(PageMode, UsageAndUnusableRoutersStopBeforeAnySnmpTraffic) {
  start(three_targets);
  struct refused_case {
    std::vector<std::string> words;
    std::string page;
  };
  const refused_case cases[] = {
      {{}, page::usage()},
      {{"127.0.0.1"}, page::usage()},
      // Names that are no valid host names fail in the resolver without a query.
      {{"no_such_router", "192.0.2.1"},
       "<HTML>Invalid IP address (no_such_router) supplied</HTML>\n"},
      {{"bad<router>", "192.0.2.1"},
       "<HTML>Invalid IP address (bad&lt;router&gt;) supplied</HTML>\n"},
  };
  for (const auto& c : cases) {
    const process_result run = run_page(c.words);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, page::header + c.page);
  }
  EXPECT_TRUE(sim_requests(sim).empty()) << "the router was asked something";
}

// When SERVER_SOFTWARE names Jetty and PATH_TRANSLATED is set, the words come from QUERY_STRING,
// and the arguments are ignored.
TEST_F(PageMode, JettyServerHandsTheQueryOverUnsplit) {
  start(three_targets);
  // Under Jetty the query is split here; the arguments (whatever they hold) are ignored.
  process_result run = run_page({"ignored", "words"},
                                {"SERVER_SOFTWARE=Jetty(9.4.51)", "PATH_TRANSLATED=/srv/sonarbox",
                                 "QUERY_STRING=127.0.0.1+192.0.2.1+localhost"});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  ASSERT_TRUE(normalize_page_date(run.out));
  // localhost resolves to 127.0.0.1, which the simulator pings with its derived times.
  const std::string expected_start = page::header + page::head("edge-router", "127.0.0.1") +
                                     page::table_head + page::row("192.0.2.1", 0, "1", "2", "3") +
                                     "<tr><td align=\"left\">localhost</td><td align=\"center\">0</td>";
  EXPECT_EQ(run.out.substr(0, expected_start.size()), expected_start);
  bool asked_for_loopback = false;
  // This looks for an address set that carries the four bytes 7F000001, meaning the resolved name
  // reached the router.
  for (const auto& request : sim_requests(sim))
    asked_for_loopback |= request.find(".3.") != std::string::npos &&
                          request.find(" 04 7F000001") != std::string::npos;
  EXPECT_TRUE(asked_for_loopback);

  // An empty query leaves no words: usage.
  run = run_page({"127.0.0.1", "192.0.2.1"},
                 {"SERVER_SOFTWARE=Jetty", "PATH_TRANSLATED=/srv/sonarbox", "QUERY_STRING="});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, page::header + page::usage());
}

TEST_F(PageMode, RouterRefusingSetsGetsTheCommunityMessageForEveryTarget) {
  // This rule makes the router refuse sets under the ping table, so the first destroy fails for
  // each target.
  start(std::string(three_targets) + "fail set " + ping_table + " 16\n");
  process_result run = run_page({"127.0.0.1", "192.0.2.1", "192.0.2.2"});
  ASSERT_EQ(run.exit_status, 0);
  ASSERT_TRUE(normalize_page_date(run.out));
  const std::string refused =
      "Error. Check 127.0.0.1 is a Cisco Router and it has the correct set community string "
      "setup</HTML>\n";
  // For each target the message, ending in </HTML>, comes before a silent row, and the page still
  // continues to its footer.
  EXPECT_EQ(run.out, page::header + page::head("edge-router", "127.0.0.1") + page::table_head +
                         refused + page::silent_row("192.0.2.1") + refused +
                         page::silent_row("192.0.2.2") + page::footer("/images/"));
  EXPECT_EQ(run.out.substr(run.out.size() - 8), "</HTML>\n");

  // Nothing is set after the refused destroy of each target, bar the final destroy.
  int sets = 0;
  for (const auto& request : sim_requests(sim)) sets += request.rfind("set ", 0) == 0;
  // There are three sets: one refused destroy for each of the two targets, plus a single final
  // destroy.
  EXPECT_EQ(sets, 3);
}

TEST_F(PageMode, MarkupFromQueryOrRouterIsEscaped) {
  // Markup arrives from two sides at once: the router's sysName and a target word shaped as a
  // script tag.
  start("sysname <b>R&D \"core\"</b>\n"
        "target 192.0.2.1 replies 7 rtt 1 2 3 complete first-poll\n");
  const std::string script = "<script>alert(1)</script>";
  process_result run = run_page({"127.0.0.1", "192.0.2.1", script});
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.find("<script>"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("<b>"), std::string::npos) << run.out;
  ASSERT_TRUE(normalize_page_date(run.out));
  // The target is no address and no host name: its conversation stops, the reads fail.
  EXPECT_EQ(run.out, page::header +
                         page::head("&lt;b&gt;R&amp;D &quot;core&quot;&lt;/b&gt;", "127.0.0.1") +
                         page::table_head + page::row("192.0.2.1", 0, "1", "2", "3") +
                         page::silent_row("&lt;script&gt;alert(1)&lt;/script&gt;") +
                         page::footer("/images/"));
}

TEST_F(PageMode, FailedSysNameReadLeavesTheNameEmptyAndSaysWhy) {
  start(std::string(three_targets) + "fail get 1.3.6.1.2.1.1.5.0 5\n");
  process_result run = run_page({"127.0.0.1", "192.0.2.1"});
  ASSERT_EQ(run.exit_status, 0);
  // With the sysName read failing, the title has an empty name, which leaves two spaces before the
  // address. The failure text follows the BODY line, and pinging still goes ahead.
  const std::string title =
      "<TITLE>Response times from Cisco Router  (127.0.0.1)</TITLE>\n</HEAD>\n"
      "<BODY bgcolor=\"#ececb0\">\n"
      "snmpget failed ErrMsgSNMP: 127.0.0.1: Received error response from agent\n";
  EXPECT_NE(run.out.find(title), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("<H1>Response times from Cisco Router  (127.0.0.1)</H1>"),
            std::string::npos);
  EXPECT_NE(run.out.find(page::row("192.0.2.1", 0, "1", "2", "3")), std::string::npos);
}

TEST_F(PageMode, MissingRoundTripTimesShowAsZero) {
  // Reads of columns 11 and 13 fail, and their cells show 0, while column 12 still gives 2.
  start(std::string(three_targets) + "fail get " + ping_table + ".11 5\n" +
        "fail get " + ping_table + ".13 5\n");
  process_result run = run_page({"127.0.0.1", "192.0.2.1"});
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_NE(run.out.find(page::row("192.0.2.1", 0, "0", "2", "0")), std::string::npos) << run.out;
}

TEST_F(PageMode, DebugLevelTwoPrintsSettingsFirstAndLookedUpAddresses) {
  start(three_targets, "debugprt 2\n");
  process_result run = run_page({"127.0.0.1", "192.0.2.1", "localhost"});
  ASSERT_EQ(run.exit_status, 0);
  // The settings come before the CGI header.
  const size_t header_at = run.out.find(page::header);
  ASSERT_NE(header_at, std::string::npos);
  EXPECT_NE(header_at, 0u);
  EXPECT_NE(run.out.substr(0, header_at).find("debugprt:2:\n"), std::string::npos);
  // Only the looked-up target prints its address, with no line end, before its row.
  EXPECT_NE(run.out.find("</td></tr>\n127.0.0.1<tr><td align=\"left\">localhost</td>"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("192.0.2.1<tr>"), std::string::npos);
}

}  // namespace
