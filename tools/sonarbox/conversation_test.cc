// The SNMP conversation for one target, checked against the simulated router's record of
// every request it received (type, community, OID, type tag, value bytes in hex).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/sonarbox/testkit.h"

namespace {

const std::string entry = "1.3.6.1.4.1.9.9.16.1.1.1.";

std::string set_line(int column, const std::string& tag_and_value) {
  return "set private " + entry + std::to_string(column) + ".ROW " + tag_and_value;
}
std::string get_line(int column) { return "get public " + entry + std::to_string(column) + ".ROW 05 -"; }

// The requests with the row number replaced by ROW; the row is returned through `row`.
std::vector<std::string> with_row_named(std::vector<std::string> requests, std::string& row) {
  for (auto& request : requests) {
    const size_t at = request.find(entry);
    if (at == std::string::npos) continue;
    const size_t row_start = request.find('.', at + entry.size()) + 1;
    const size_t row_end = request.find(' ', row_start);
    if (row.empty()) row = request.substr(row_start, row_end - row_start);
    if (request.substr(row_start, row_end - row_start) == row)
      request.replace(row_start, row_end - row_start, "ROW");
  }
  return requests;
}

// The eight sets that start a ping of 192.0.2.1: destroy, createAndWait, owner (exactly
// the 8 bytes "Sonarbox"), protocol IP, address (exactly 4 bytes), 7 packets of 100
// bytes, active; then one poll (sent, completed) since the router completes at once.
const std::vector<std::string> ping_start = {
    set_line(16, "02 06"), set_line(16, "02 05"), set_line(15, "04 536F6E6172626F78"),
    set_line(2, "02 01"),  set_line(3, "04 C0000201"), set_line(4, "02 07"),
    set_line(5, "02 64"),  set_line(16, "02 01"),      get_line(9),
    get_line(14),
};

TEST(Conversation, OneTargetSendsExactlyTheExpectedRequests) {
  struct mode_case {
    const char* name;
    bool page_mode;
    std::vector<std::string> before;  // requests before the ping
    std::vector<std::string> after;   // requests after the poll
  };
  const mode_case cases[] = {
      // Page mode reads sysName.0 for the title and the received count twice.
      {"page", true, {"get public 1.3.6.1.2.1.1.5.0 05 -"},
       {get_line(10), get_line(10), get_line(11), get_line(12), get_line(13),
        set_line(16, "02 06")}},
      // Record mode reads the router's uptime once, before the first recording.
      {"record", false, {},
       {get_line(10), get_line(11), get_line(12), get_line(13),
        "get public 1.3.6.1.2.1.1.3.0 05 -", set_line(16, "02 06")}},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    router_sim sim;
    ASSERT_TRUE(start_router_sim(dir.path,
                                 "target 192.0.2.1 replies 7 rtt 1 2 3 complete first-poll\n", sim));
    const sample_install install = make_install(dir.path, sim.port);
    write_file(install.devices + "edge.mst", "127.0.0.1\n");
    std::vector<std::string> env = base_env(install);
    std::vector<std::string> argv = {program_path("sonarbox")};
    if (c.page_mode) {
      env.push_back("QUERY_STRING=127.0.0.1+192.0.2.1");
      argv.insert(argv.end(), {"127.0.0.1", "192.0.2.1"});
    } else {
      argv.insert(argv.end(), {"edge", "192.0.2.1"});
    }
    const time_t before = time(nullptr);
    const process_result run = run_process(argv, env);
    const time_t after = time(nullptr);
    EXPECT_EQ(run.exit_status, 0) << c.name << run.out;
    stop_router_sim(sim);

    std::vector<std::string> expected = c.before;
    expected.insert(expected.end(), ping_start.begin(), ping_start.end());
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    std::string row;
    EXPECT_EQ(with_row_named(sim_requests(sim), row), expected) << c.name;
    // The row is the run's start time.
    EXPECT_GE(std::atol(row.c_str()), static_cast<long>(before)) << c.name;
    EXPECT_LE(std::atol(row.c_str()), static_cast<long>(after)) << c.name;
  }
}

TEST(Conversation, WaitEndsAfterAHundredQuietPollsWhenTheRouterNeverCompletes) {
  scratch_dir dir;
  router_sim sim;
  ASSERT_TRUE(start_router_sim(dir.path, "target 192.0.2.9 replies 7 complete never\n", sim));
  const sample_install install = make_install(dir.path, sim.port);
  std::vector<std::string> env = base_env(install);
  env.push_back("QUERY_STRING=127.0.0.1+192.0.2.9");
  const process_result run =
      run_process({program_path("sonarbox"), "127.0.0.1", "192.0.2.9"}, env, 120);
  stop_router_sim(sim);
  ASSERT_EQ(run.exit_status, 0);

  std::string row;
  const std::vector<std::string> requests = with_row_named(sim_requests(sim), row);
  int sent_polls = 0;
  int completed_polls = 0;
  for (const auto& request : requests) {
    sent_polls += request == get_line(9);
    completed_polls += request == get_line(14);
  }
  // The sent count only changes while the packets go out; after that a hundred polls
  // without a change end the wait.
  EXPECT_EQ(sent_polls, completed_polls);
  EXPECT_GE(sent_polls, 100);
  EXPECT_LE(sent_polls, 200);
  // The last poll is followed by the result reads and the final destroy.
  ASSERT_GE(requests.size(), 7u);
  EXPECT_EQ(requests[requests.size() - 7], get_line(14));
  EXPECT_EQ(requests.back(), set_line(16, "02 06"));
}

}  // namespace

namespace {

TEST(Conversation, AFailedStepEndsTheConversationSilently) {
  struct stop_case {
    const char* name;
    std::string router_rule;    // extra simulator line refusing one set
    const char* target;
    int sets_before_stop;       // sets sent for the target, the refused one included
  };
  const stop_case cases[] = {
      {"owner refused", "fail set " + entry + "15 5\n", "192.0.2.1", 3},
      {"address refused", "fail set " + entry + "3 5\n", "192.0.2.1", 5},
      {"packet size refused", "fail set " + entry + "5 5\n", "192.0.2.1", 7},
      // A name that does not resolve stops before the address is set, without a message.
      {"unresolvable target", "", "no_such_target", 4},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    router_sim sim;
    ASSERT_TRUE(start_router_sim(
        dir.path, "target 192.0.2.1 replies 7 complete first-poll\n" + c.router_rule, sim));
    const sample_install install = make_install(dir.path, sim.port);
    std::vector<std::string> env = base_env(install);
    env.push_back(std::string("QUERY_STRING=127.0.0.1+") + c.target);
    const process_result run =
        run_process({program_path("sonarbox"), "127.0.0.1", c.target}, env);
    stop_router_sim(sim);
    EXPECT_EQ(run.exit_status, 0) << c.name;
    EXPECT_NE(run.out.find("<td colspan=\"4\" align=\"center\"> --- DID NOT RESPOND ---"),
              std::string::npos)
        << c.name;
    EXPECT_EQ(run.out.find("Error. Check"), std::string::npos) << c.name;

    std::string row;
    const std::vector<std::string> requests = with_row_named(sim_requests(sim), row);
    // sysName, the sets up to the failing one, no poll, the received count (too few),
    // then the final destroy.
    std::vector<std::string> expected = {"get public 1.3.6.1.2.1.1.5.0 05 -"};
    expected.insert(expected.end(), ping_start.begin(), ping_start.begin() + c.sets_before_stop);
    expected.push_back(get_line(10));
    expected.push_back(set_line(16, "02 06"));
    EXPECT_EQ(requests, expected) << c.name;
  }
}

}  // namespace
