// Outcome of every fallible operation of the dongle update library: a code and a message,
// and for a failure whose message does not say why, the cause found below it (the HID
// transfer's, the file system's), for the people who have to act on it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "farrow/error_code.h"

// windows.h makes GetMessage a macro for GetMessageA or GetMessageW, in the
// files that include it and not in the others: the member keeps its name here
// whatever came before, and answers to the renamed calls too.
#pragma push_macro("GetMessage")
#undef GetMessage

namespace dongle {

class Error {
public:
    Error();
    explicit Error(int32_t code);
    explicit Error(ErrorCode code);
    Error(int32_t code, std::string message);
    Error(ErrorCode code, std::string message);
    Error(int32_t code, std::string message, std::string cause);
    Error(ErrorCode code, std::string message, std::string cause);

    Error(const Error& other) = default;
    Error& operator=(const Error& other) = default;
    // A moved-from Error reads as success, so a stale copy never reports a failure twice.
    Error(Error&& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    ~Error() = default;

    bool IsError() const { return code_ != 0; }
    int32_t GetCode() const { return code_; }
    const std::string& GetMessage() const { return message_; }
#ifdef _WIN32
    const std::string& GetMessageA() const
    {
        return message_;
    }
    const std::string& GetMessageW() const
    {
        return message_;
    }
#endif
    // "" when nothing more is known than the message.
    const std::string& GetCause() const
    {
        return cause_;
    }
    void SetCause(std::string cause)
    {
        cause_ = std::move(cause);
    }

private:
    int32_t code_;
    std::string message_;
    std::string cause_;
};

}  // namespace dongle

#pragma pop_macro("GetMessage")
