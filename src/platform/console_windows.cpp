// Standard output on Windows, and the console narrowing through WideCharToMultiByte.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/windows_internal.h"

namespace tessaleaf {
namespace detail {
namespace {

// WriteConsoleW takes a bounded buffer on older systems: a long text goes in pieces.
constexpr std::size_t kConsolePiece = 8192;

bool WriteCharacters(HANDLE console, std::wstring_view characters) {
  while (!characters.empty()) {
    const std::size_t piece = std::min(characters.size(), kConsolePiece);
    DWORD written = 0;
    if (!WriteConsoleW(console, characters.data(), static_cast<DWORD>(piece), &written, nullptr) ||
        written == 0) {
      return false;
    }
    characters.remove_prefix(written);
  }
  return true;
}

// Standard output: asked once whether it is a console, since it stays what it was.
class StandardOutputSink : public StreamSink {
 public:
  bool isConsole() override {
    static const bool console = [] {
      DWORD mode = 0;
      return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    }();
    return console;
  }
  bool writeCharacters(std::wstring_view characters) override {
    // What the C runtime holds goes first, so that lines keep their order.
    std::fflush(stdout);
    return WriteCharacters(GetStdHandle(STD_OUTPUT_HANDLE), characters);
  }
  void writeBytes(std::string_view bytes) override {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
};

}  // namespace

std::wstring ConsoleCharactersOf(std::string_view bytes) {
  std::wstring characters;
  if (bytes.empty()) return characters;
  const int length =
      MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(bytes.size()), converted.data(),
                      length);
  characters.reserve(converted.size());
  for (const wchar_t character : converted) {
    if (character == L'\n') characters.push_back(L'\r');
    characters.push_back(character);
  }
  return characters;
}

void WriteConsoleText(std::string_view text, StreamSink& sink) {
  if (sink.isConsole() && sink.writeCharacters(ConsoleCharactersOf(text))) return;
  sink.writeBytes(text);
}

void WindowsPlatform::writeStdout(std::string_view text) {
  StandardOutputSink sink;
  WriteConsoleText(text, sink);
}

void WindowsPlatform::flushStdout() { std::fflush(stdout); }

// The status line's text is console text too: the characters its bytes stand for.
bool WriteConsoleCharacters(HANDLE console, std::string_view text) {
  return WriteCharacters(console, ConsoleCharactersOf(text));
}

}  // namespace detail

char ConsoleByteOf(char16_t unit) {
  const wchar_t wide = static_cast<wchar_t>(unit);
  char bytes[8];
  BOOL usedDefault = FALSE;
  const int length =
      WideCharToMultiByte(1252, 0, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
  if (length != 1 || usedDefault) return '?';
  return bytes[0];
}

ConsoleEncoding NativeConsoleEncoding() { return ConsoleEncoding::Windows1252; }

std::u16string DisplayFormOf(const std::u16string& path) { return path; }

bool IsNativeText(std::u16string_view text) {
  try {
    ToUtf8(text);
    return true;
  } catch (const std::range_error&) {
    return false;
  }
}

std::string_view ProgramFileName() { return "tessaleaf.exe"; }

}  // namespace tessaleaf
