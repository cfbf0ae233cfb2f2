// What the program's console text looks like where it goes. A console shows the characters the
// program means; a file or a pipe gets the program's bytes. Wine's test runs have no console,
// so the stream is a fake that answers as Microsoft Learn documents the calls: "GetConsoleMode"
// fails on a handle that is no console (a file, a pipe), "WriteConsoleW" writes characters
// whatever the console's code page ("Console Code Pages": cmd starts with 437 or 850).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/console_text.h"
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace {

using detail::ConsoleCharactersOf;
using detail::StreamSink;
using detail::WriteConsoleText;

class FakeStream : public StreamSink {
 public:
  explicit FakeStream(bool console, bool takesCharacters = true)
      : console_(console), takesCharacters_(takesCharacters) {}
  bool isConsole() override { return console_; }
  bool writeCharacters(std::wstring_view characters) override {
    if (!takesCharacters_) return false;
    characters_ += characters;
    return true;
  }
  void writeBytes(std::string_view bytes) override { bytes_ += bytes; }

  std::wstring characters_;
  std::string bytes_;

 private:
  bool console_;
  bool takesCharacters_;
};

// `résumé` and the euro sign, as the program narrows them (Windows-1252), then a line end.
constexpr std::string_view kLine = "   COPY ERROR : \\r\xE9sum\xE9 \x80.txt : Access is denied.\n";

TEST(WindowsConsoleTest, AConsoleShowsTheCharactersAndOtherStreamsTakeTheBytes) {
  FakeStream console(true);
  WriteConsoleText(kLine, console);
  EXPECT_EQ(console.characters_,
            L"   COPY ERROR : \\r\u00E9sum\u00E9 \u20AC.txt : Access is denied.\r\n");
  EXPECT_TRUE(console.bytes_.empty());

  FakeStream pipe(false);
  WriteConsoleText(kLine, pipe);
  EXPECT_EQ(pipe.bytes_, kLine);
  EXPECT_TRUE(pipe.characters_.empty());

  // A console that turns the characters down still gets the line.
  FakeStream refusing(true, false);
  WriteConsoleText(kLine, refusing);
  EXPECT_EQ(refusing.bytes_, kLine);
}

// Every byte stands for the character the narrowing made it from (ConsoleByteOf), so nothing
// the program wrote reads otherwise on a console: the printable ASCII and Latin-1 characters and
// those Windows-1252 adds (control characters never reach a line: they become "?").
TEST(WindowsConsoleTest, EveryByteBecomesTheCharacterItWasNarrowedFrom) {
  std::u16string units =
      u"\u20AC\u201A\u0192\u2026\u2020\u0160\u2018\u2019\u201C\u201D\u2122\u0153\u0178";
  for (char16_t unit = 0x20; unit <= 0xFF; ++unit) {
    if (unit < 0x7F || unit >= 0xA0) units.push_back(unit);
  }
  for (const char16_t unit : units) {
    SCOPED_TRACE(static_cast<int>(unit));
    const char byte = ConsoleByteOf(unit);
    EXPECT_EQ(ConsoleCharactersOf(std::string(1, byte)),
              std::wstring(1, static_cast<wchar_t>(unit)));
  }
  EXPECT_EQ(ConsoleCharactersOf("a\nb\n"), L"a\r\nb\r\n");
  EXPECT_EQ(ConsoleCharactersOf(""), L"");
}

// What a standard stream leads to, with a pipe, a file and the null device put in place of
// standard output and standard error for a moment, as cmd's redirection would (Wine's test runs
// have no console to try).
TEST(WindowsStreamTargetTest, APipeIsToldFromAFileAndTheNullDevice) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  wchar_t folder[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring file = std::wstring(folder) + L"tessaleaf-stream-target.txt";
  const HANDLE fileHandle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  const HANDLE nullDevice =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  struct Case {
    const char* what;
    HANDLE handle;
    StreamTarget target;
  };
  const Case cases[] = {
      {"| tee log", writeEnd, StreamTarget::Pipe},
      {"> file", fileHandle, StreamTarget::Other},
      {"> NUL", nullDevice, StreamTarget::Other},
      {"no handle", INVALID_HANDLE_VALUE, StreamTarget::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [stream, number] : {std::pair{StandardStream::Output, STD_OUTPUT_HANDLE},
                                         std::pair{StandardStream::Error, STD_ERROR_HANDLE}}) {
      const HANDLE saved = GetStdHandle(number);
      SetStdHandle(number, c.handle);
      const StreamTarget target = NativePlatform().streamTarget(stream);
      SetStdHandle(number, saved);
      EXPECT_EQ(target, c.target);
    }
  }
  for (const HANDLE handle : {readEnd, writeEnd, fileHandle, nullDevice}) CloseHandle(handle);
}

}  // namespace
}  // namespace tessaleaf
