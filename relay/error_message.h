#pragma once

#include <string>
#include <string_view>

namespace echoferry {

// "fatal error: bind failed with error code 13: Permission denied\n": the one message layout of
// the relay. `systemText` is the system's own text for `code`; it brings the line end, as the
// Windows message table does. A template because Windows writes these as wide characters.
template <typename Char>
std::basic_string<Char> formatErrorMessage(bool fatal, std::string_view operation, int code,
                                           std::basic_string_view<Char> systemText)
{
    auto widen = [](std::string_view ascii) {
        return std::basic_string<Char>(ascii.begin(), ascii.end());
    };
    std::basic_string<Char> message;
    message += widen(fatal ? "fatal error: " : "error: ");
    message += widen(operation);
    message += widen(" failed with error code ");
    message += widen(std::to_string(code));
    message += widen(": ");
    message += systemText;
    return message;
}

} // namespace echoferry
