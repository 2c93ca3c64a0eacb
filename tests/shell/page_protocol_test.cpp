/*
 * Exercises the free functions that read calls from the page, write the scripts that answer it,
 * decide which addresses and files belong to it, and pick what a link click or a second start
 * does. The tests share no state: each passes its own inputs to one or two functions, mostly from
 * a table of cases. The loops print the input when a check fails, so one bad row can be told from
 * its neighbours.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/instance_activation.hpp"
#include "shell/page_protocol.hpp"

namespace velmoran::shell {
namespace {

TEST(PageMessage, ReadsIdCommandAndArguments) {
  // Comparing the compact dump checks the whole argument object at once, so an extra, lost or
  // altered key fails too.
  auto message = parse_page_message(R"({"id":7,"cmd":"repair_check","args":{"mode":"quick","operationId":"x"}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->id, 7);
  EXPECT_EQ(message->command, "repair_check");
  EXPECT_EQ(message->args.dump(), R"({"mode":"quick","operationId":"x"})");
}

// An absent key and an explicit null must give the same result, so a handler can look up keys
// without first asking whether there are arguments at all.
TEST(PageMessage, MissingOrNullArgumentsBecomeAnEmptyObject) {
  for (const char* text : {R"({"id":1,"cmd":"load_launcher_settings"})", R"({"id":1,"cmd":"x","args":null})"}) {
    auto message = parse_page_message(text);
    ASSERT_TRUE(message.has_value()) << text;
    EXPECT_TRUE(message->args.is_object()) << text;
    EXPECT_TRUE(message->args.empty()) << text;
  }
}

// A failure carries the id whenever a usable one was read, because an answer can only be matched
// to its call by that id. A missing command or a numeric one still leaves the id usable, as with 3
// or "a". An object as id counts as no id.
TEST(PageMessage, BrokenMessagesAreAnsweredOnlyWhenTheyCarryAnId) {
  struct Case {
    const char* text;
    bool answerable;
  };
  for (const Case& c : {Case{"not json", false}, Case{"[1,2]", false}, Case{R"({"cmd":"x"})", false},
                        Case{R"({"id":{},"cmd":"x"})", false}, Case{R"({"id":3})", true},
                        Case{R"({"id":"a","cmd":5})", true}}) {
    auto message = parse_page_message(c.text);
    ASSERT_FALSE(message.has_value()) << c.text;
    EXPECT_EQ(message.error().id.has_value(), c.answerable) << c.text;
  }
}

// A call `levels` deep in all: the message object, its arguments and arrays inside them.
std::string call_nested(std::size_t levels) {
  // The message object and its arguments object take two levels, so 127 levels mean 125 arrays.
  // The count is unsigned: a value below 2 would wrap round to an enormous length.
  const std::size_t arrays = levels - 2;
  return R"({"id":9,"cmd":"load_launcher_settings","args":{"x":)" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}}";
}

// Pins both sides of the limit: 127 levels parse, 128 do not. The call with a million levels is
// there for the stack, which a parser or destructor recursing once per level would exhaust, ending
// the whole test program.
TEST(PageMessage, NestingPastTheLimitIsAnsweredBeforeAnythingRecurses) {
  EXPECT_TRUE(parse_page_message(call_nested(127)).has_value());
  for (std::size_t levels : {128u, 1'000'000u}) {
    auto message = parse_page_message(call_nested(levels));
    ASSERT_FALSE(message.has_value()) << levels;
    // The error holds an optional id, so this comparison also fails when the id is absent. The
    // refusal must therefore still find the 9 although the arguments are never accepted.
    EXPECT_EQ(message.error().id, nlohmann::ordered_json(9)) << levels;
    EXPECT_EQ(message.error().message, "The page sent a call nested 128 levels deep or deeper.") << levels;
  }
}

TEST(PageMessage, JsonTextSurvivesInvalidUtf8) {
  const std::string bad = "folder \xff\xfe";
  // A plain dump() of this value would throw, since the JSON library refuses invalid UTF-8 by
  // default. Each of the two bad bytes has to become its own U+FFFD, written EF BF BD in UTF-8.
  const std::string text = json_text(nlohmann::ordered_json(bad));
  EXPECT_EQ(text, "\"folder \xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(PageOrigin, OnlyTheLaunchersOwnOriginCounts) {
  struct Case {
    std::string_view address;
    bool own;
  };
  for (const Case& c : {Case{"velmoran://app/index.html", true}, Case{"velmoran://app/", true},
                        Case{"velmoran://app", true}, Case{"velmoran://app?x=1", true},
                        Case{"velmoran://application/index.html", false}, Case{"velmoran://app.evil/", false},
                        Case{"velmoran://other/index.html", false}, Case{"https://app/index.html", false},
                        Case{"about:blank", false}, Case{"", false}}) {
    EXPECT_EQ(is_own_page_address(c.address), c.own) << c.address;
  }
  EXPECT_EQ(page_address("index.html"), "velmoran://app/index.html");
}

TEST(PageFiles, ServedByPathWithTheirContentType) {
  const EmbeddedFile files[] = {{"/index.html", "<html>"},
                                {"/assets/app.3f2a.js", "export {}"},
                                {"/assets/style.css", "body{}"},
                                {"/img/logo.png", "PNG"},
                                {"/img/back ground.PNG", "PNG2"}};
  struct Case {
    std::string_view path;
    // Because empty bytes mean "not found" here, the table cannot describe an embedded file that
    // is itself empty.
    std::string_view bytes;  // empty: not found
    std::string_view type;
  };
  // An empty path and "/" both stand for the index page. Percent escapes are decoded before the
  // lookup, so "%20" finds the name with a space, while the cut-off "%2" and the non-hex "%zz"
  // find nothing. Dots are not resolved and a missing leading slash is not added, so those paths
  // match no file. The extension's letter case does not matter for the type.
  for (const Case& c : {Case{"/index.html", "<html>", "text/html"}, Case{"/", "<html>", "text/html"},
                        Case{"", "<html>", "text/html"}, Case{"/assets/app.3f2a.js", "export {}", "text/javascript"},
                        Case{"/assets/style.css", "body{}", "text/css"}, Case{"/img/logo.png", "PNG", "image/png"},
                        Case{"/img/back%20ground.PNG", "PNG2", "image/png"}, Case{"/missing.js", "", ""},
                        Case{"/img/../index.html", "", ""}, Case{"/bad%2", "", ""}, Case{"/bad%zz", "", ""},
                        Case{"index.html", "", ""}}) {
    auto file = find_page_file(files, c.path);
    if (c.bytes.empty()) {
      EXPECT_FALSE(file.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(file.has_value()) << c.path;
    EXPECT_EQ(file->bytes, c.bytes) << c.path;
    EXPECT_EQ(file->mime_type, c.type) << c.path;
  }
  EXPECT_EQ(mime_type_for("/fonts/inter.woff2"), "font/woff2");
  // The only dot is in the folder's name, so the file has no extension and gets the general binary
  // type.
  EXPECT_EQ(mime_type_for("/odd.dir/noext"), "application/octet-stream");
}

TEST(PageFiles, BackgroundColourIsTheStyleSheetsBaseToken) {
  struct Case {
    std::string_view sheet;
    std::optional<PageColour> colour;
  };
  // Only "#" with exactly six hex digits counts, in either letter case and with or without a
  // closing semicolon: "#07120e" gives 0x07, 0x12, 0x0e. Eight digits, four digits, a "g" among
  // them, an rgb() value or another token must give no colour rather than a guessed one.
  for (const Case& c : {Case{":root {\n  --bg-darkest: #07120e;\n}", PageColour{0x07, 0x12, 0x0e}},
                        Case{":root{--bg-darkest:#A0b1C2}", PageColour{0xa0, 0xb1, 0xc2}},
                        Case{":root { --bg-hover: #ffffff; }", std::nullopt},
                        Case{":root { --bg-darkest: rgb(7, 18, 14); }", std::nullopt},
                        Case{":root { --bg-darkest: #07120e80; }", std::nullopt},
                        Case{":root { --bg-darkest: #0712; }", std::nullopt},
                        Case{":root { --bg-darkest: #07120g; }", std::nullopt}}) {
    // The sheet stands second in the list, so it has to be found behind the page itself.
    const EmbeddedFile files[] = {{"/index.html", "<html>"}, {"/css/launcher.css", c.sheet}};
    EXPECT_EQ(page_background_colour(files), c.colour) << c.sheet;
  }
  const EmbeddedFile no_sheet[] = {{"/index.html", "<html>"}};
  EXPECT_EQ(page_background_colour(no_sheet), std::nullopt);
  // The launcher's own page names it, so its window never opens in another colour.
  EXPECT_TRUE(page_background_colour(embedded_page_files()).has_value());
}

TEST(PageEvents, EventNamesAreChecked) {
  // Together these names cover the punctuation that must stay allowed: hyphen, slash, colon and
  // underscore.
  for (std::string_view name : {"operation-progress", "download-progress", "launcher-update-ready", "a/b:c_d"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // Besides the empty name, these hold characters that could end a string or a call in a script, a
  // space, and a letter outside ASCII.
  for (std::string_view name : {"", "bad name", "quote\"", "x);alert(1", "é"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

// The scripts that carry answers and events are the same text in both shells; whatever a text
// holds, it reaches the page as a string literal the page parses, in ASCII.
TEST(PageScripts, AnswersAndEventsTravelAsAsciiStringLiterals) {
  struct Case {
    std::string script;
    std::string expected;
  };
  const Case cases[] = {
      {answer_script(7, std::string("null")), R"(window.__velmoran.answer(JSON.parse("7"), true, JSON.parse("null"), null);)"},
      {answer_script("id-\"1", std::string(R"({"path":"C:\\Spiel Ördner"})")),
       R"(window.__velmoran.answer(JSON.parse("\"id-\\\"1\""), true, JSON.parse("{\"path\":\"C:\\\\Spiel \u00d6rdner\"}"), null);)"},
      {answer_script(3, fail("Stop \"now\"\u2028</script>")),
       R"(window.__velmoran.answer(JSON.parse("3"), false, "Stop \"now\"\u2028</script>", null);)"},
      {answer_script(4, cancelled_failure()), R"(window.__velmoran.answer(JSON.parse("4"), false, "Operation cancelled", "cancelled");)"},
      {answer_script(5, fail(std::string("bad \xff byte"))),
       R"(window.__velmoran.answer(JSON.parse("5"), false, "bad \ufffd byte", null);)"},
      {event_script("operation-progress", R"({"operationId":"a","phase":"п"})"),
       R"(window.__velmoran.event("operation-progress", JSON.parse("{\"operationId\":\"a\",\"phase\":\"\u043f\"}"));)"},
      {event_script("launcher-update-ready", "null"), R"(window.__velmoran.event("launcher-update-ready", JSON.parse("null"));)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.script, c.expected);
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there, count as
    // below 0x80 and let text outside ASCII pass.
    EXPECT_TRUE(std::ranges::all_of(c.script, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) << c.script;
  }
}

// A click leaves the page only with button 1, without Alt or Meta, and with one of the last two
// flags set. After that the scheme decides: http, https, mailto and tel open outside, in any
// letter case, as "TEL:" shows, while file, javascript and an empty address do not.
TEST(LinkClicks, OnlyUnhandledNewWindowOrModifiedPrimaryClicksLeaveThePage) {
  struct Case {
    LinkClick click;
    bool external;
  };
  const Case cases[] = {
      {{"https://example.test/", 1, false, false, true}, true},
      {{"http://example.test/", 1, false, true, false}, true},
      {{"mailto:a@example.test", 1, false, false, true}, true},
      {{"TEL:+1555", 1, false, false, true}, true},
      {{"https://example.test/", 1, false, false, false}, false},  // a plain click stays a navigation
      {{"https://example.test/", 2, false, false, true}, false},   // middle button
      {{"https://example.test/", 1, true, false, true}, false},    // Alt or Meta held
      {{"file:///etc/passwd", 1, false, false, true}, false},
      {{"javascript:void(0)", 1, false, true, false}, false},
      {{"", 1, false, false, true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_external_link_click(c.click), c.external) << c.click.address << " button " << c.click.mouse_button;
  }
}

TEST(InstanceActivation, MinimisedOrBackgroundWindowsComeForwardAndAFrontWindowIsMinimised) {
  // No state means no window was found, so there is nothing to act on.
  EXPECT_EQ(choose_window_action(std::nullopt), WindowAction::Nothing);
  EXPECT_EQ(choose_window_action(WindowState{.minimized = true, .foreground = false}), WindowAction::RestoreAndFocus);
  // Being minimised outweighs being in front: with both set, the window is restored.
  EXPECT_EQ(choose_window_action(WindowState{.minimized = true, .foreground = true}), WindowAction::RestoreAndFocus);
  // This is the one combination that minimises. It needs a window that is in front, not minimised
  // and already there when the later start looked for it.
  EXPECT_EQ(choose_window_action(WindowState{.minimized = false, .foreground = true}), WindowAction::Minimize);
  EXPECT_EQ(choose_window_action(WindowState{.minimized = false, .foreground = false}), WindowAction::RestoreAndFocus);
  // A window that came only while the later start waited for it is brought forward, never minimised.
  EXPECT_EQ(choose_window_action(WindowState{.minimized = false, .foreground = true, .came_later = true}),
            WindowAction::RestoreAndFocus);
  EXPECT_EQ(choose_window_action(WindowState{.minimized = true, .foreground = false, .came_later = true}),
            WindowAction::RestoreAndFocus);
}

}  // namespace
}  // namespace velmoran::shell
