#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A Windows serial port opened as \\.\COMn, free of Qt so that it builds and is tried with the
// cross compiler alone. One thread of its own does all the port's input and output with
// overlapped calls, so neither a read that waits for the timing software nor a reply that takes
// seconds at 9600 baud holds up the caller.
class ComPort
{
public:
    struct Events
    {
        // Bytes as they arrive, on the port's own thread.
        std::function<void(const char *data, std::size_t size)> received;
        // The port failed (a USB adapter pulled, the device gone); called once, on the port's
        // thread, after which nothing more is read or written.
        std::function<void(const std::string &why)> lost;
    };

    // Opens the port ("COM5" or "\\.\COM12") at this speed, 8 data bits, no parity, 1 stop bit
    // and no flow control. Null, with the system's reason in *error, when it cannot be opened.
    static std::unique_ptr<ComPort> open(const std::string &name, int baudRate, Events events,
                                         std::string *error);

    virtual ~ComPort() = default;
    // Queues bytes for writing; they go out in order.
    virtual void write(const char *data, std::size_t size) = 0;
    // Drops input that arrived and was not yet delivered.
    virtual void discardInput() = 0;
};

// The ports the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), by name ("COM3").
std::vector<std::string> listComPorts();

// The system's text for an error code, without its line end.
std::string systemErrorText(unsigned long code);
