#pragma once

#include <string>
#include <string_view>

namespace echoferry {

// Stands for the system's text when there is none for a code (FormatMessageW gave nothing).
constexpr std::string_view kNoSystemText = "(cannot format error message)";

// "fatal error: bind failed with error code 13: Permission denied\n": the one message layout of
// the relay, "%serror: %s failed with error code %d: %s" with "fatal " or nothing in front.
// `systemText` is the system's own text for `code`; it brings the line end, as the Windows
// message table does. An empty one is replaced by kNoSystemText and a line end. A template
// because Windows writes these as wide characters.
template <typename Char>
std::basic_string<Char> formatErrorMessage(bool fatal, std::string_view operation, int code,
                                           std::basic_string_view<Char> systemText)
{
    auto widen = [](std::string_view ascii) {
        return std::basic_string<Char>(ascii.begin(), ascii.end());
    };
    std::basic_string<Char> message;
    message += widen(fatal ? "fatal " : "");
    message += widen("error: ");
    message += widen(operation);
    message += widen(" failed with error code ");
    message += widen(std::to_string(code));
    message += widen(": ");
    if (systemText.empty()) {
        message += widen(kNoSystemText);
        message += Char('\n');
    } else {
        message += systemText;
    }
    return message;
}

} // namespace echoferry
