/*
 * Tests build_argument_words and print_html_text. build_argument_words fills the global words
 * record either from argv or, when the server software names the expected server and
 * PATH_TRANSLATED is set, from QUERY_STRING split at '+' with PATH_TRANSLATED as entry 0.
 * print_html_text is checked through an in-memory stream. The CGI variables belong to the process
 * environment shared by every test, so each test sets them through set_cgi and clears them at its
 * end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/sonarbox/html.h"
#include "tools/sonarbox/report.h"

namespace {

// Sets or removes the three CGI variables the argument words depend on.
void set_cgi(const char* server, const char* translated, const char* query) {
  // A null value unsets the variable, so the cases can tell an absent query from an empty one.
  auto put = [](const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  put("SERVER_SOFTWARE", server);
  put("PATH_TRANSLATED", translated);
  put("QUERY_STRING", query);
}

// argv is taken by value so that the data() pointers stay valid during the call. The entries are
// copied out because the next call overwrites the global words.
std::vector<std::string> built_words(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  build_argument_words(static_cast<int>(args.size()), args.data());
  std::vector<std::string> out;
  for (int i = 0; i < words.count; ++i) out.emplace_back(words.entry[i]);
  return out;
}

using word_list = std::vector<std::string>;

TEST(ArgumentWords, JettyRuleSplitsTheQueryWhenBothVariablesAreSet) {
  struct jetty_case {
    const char* server;
    const char* translated;
    const char* query;
    word_list expected;
  };
  const jetty_case cases[] = {
      // The query replaces the arguments; '+' separates words, escapes stay as they are.
      {"Jetty(9.4.1)", "/srv/sonarbox", "10.1.1.1+10.2.2.2+host3",
       {"/srv/sonarbox", "10.1.1.1", "10.2.2.2", "host3"}},
      {"Server Jetty", "/p", "a%20b++c+", {"/p", "a%20b", "", "c", ""}},
      // An empty or absent query leaves no words at all.
      {"Jetty", "/p", "", {}},
      {"Jetty", "/p", nullptr, {}},
      // Without PATH_TRANSLATED, or without "Jetty" (case counts), the arguments stay.
      {"Jetty", nullptr, "10.1.1.1+10.2.2.2", {"prog", "arg1", "arg2"}},
      {"jetty", "/p", "10.1.1.1+10.2.2.2", {"prog", "arg1", "arg2"}},
      {"Apache/2.4", "/p", "10.1.1.1+10.2.2.2", {"prog", "arg1", "arg2"}},
      {nullptr, "/p", "10.1.1.1+10.2.2.2", {"prog", "arg1", "arg2"}},
  };
  for (const auto& c : cases) {
    set_cgi(c.server, c.translated, c.query);
    EXPECT_EQ(built_words({"prog", "arg1", "arg2"}), c.expected)
        << (c.server ? c.server : "(no server)") << " / " << (c.query ? c.query : "(no query)");
  }
  set_cgi(nullptr, nullptr, nullptr);
}

TEST(ArgumentWords, CapsEntriesWordsAndQueryLength) {
  set_cgi(nullptr, nullptr, nullptr);
  word_list many = {"prog", "device"};
  // 302 arguments are cut to 200 entries: prog, device, then t0 to t197.
  for (int i = 0; i < 300; ++i) many.push_back("t" + std::to_string(i));
  const word_list kept = built_words(many);
  ASSERT_EQ(kept.size(), 200u);  // program path, device and 198 targets
  EXPECT_EQ(kept.back(), "t197");

  std::string query = "r";
  // "r" plus 250 words is split into 198 words, r and w0 to w196, after entry 0.
  for (int i = 0; i < 250; ++i) query += "+w" + std::to_string(i);
  set_cgi("Jetty", "/p", query.c_str());
  const word_list split = built_words({"prog"});
  ASSERT_EQ(split.size(), 199u);  // entry 0 and at most 198 words
  EXPECT_EQ(split[1], "r");
  EXPECT_EQ(split.back(), "w196");

  // Only the first 2047 characters of the query are used.
  const std::string long_query = "10.0.0.1+" + std::string(3000, 'x');
  set_cgi("Jetty", "/p", long_query.c_str());
  const word_list cut = built_words({"prog"});
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[2].size(), 2047u - 9u);
  set_cgi(nullptr, nullptr, nullptr);
}

std::string escaped(const char* text) {
  char* buffer = nullptr;
  size_t size = 0;
  // buffer and size become valid only once the stream is flushed or closed, so fclose comes before
  // reading them. The buffer is freed afterwards.
  std::FILE* out = open_memstream(&buffer, &size);
  print_html_text(out, text);
  std::fclose(out);
  std::string result(buffer, size);
  std::free(buffer);
  return result;
}

// Only <, >, & and the double quote are escaped. An apostrophe and a percent escape pass
// unchanged, and null prints nothing.
TEST(PageText, EscapesMarkupCharactersAndNothingElse) {
  EXPECT_EQ(escaped("<script>alert(\"x\")</script>"),
            "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;");
  EXPECT_EQ(escaped("R&D"), "R&amp;D");
  EXPECT_EQ(escaped("plain-router.example 10.1.2.3 it's %20"), "plain-router.example 10.1.2.3 it's %20");
  EXPECT_EQ(escaped(""), "");
  EXPECT_EQ(escaped(nullptr), "");
}

}  // namespace
