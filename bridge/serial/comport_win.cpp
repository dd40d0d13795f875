#include "serial/comport.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

class HandleCloser
{
public:
    explicit HandleCloser(HANDLE handle = nullptr) : handle(handle) {}
    ~HandleCloser()
    {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HandleCloser(const HandleCloser &) = delete;
    HandleCloser &operator=(const HandleCloser &) = delete;
    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

std::wstring widened(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

std::string devicePath(const std::string &name)
{
    // COM10 and above are reachable only through the device namespace; the lower ones are too.
    if (name.rfind("\\\\.\\", 0) == 0)
        return name;
    return "\\\\.\\" + name;
}

class WinComPort : public ComPort
{
public:
    WinComPort(HANDLE port, Events events)
        : port(port), events(std::move(events)), wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          writeDone(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        worker = std::thread([this] { run(); });
    }

    ~WinComPort() override
    {
        stopping = true;
        SetEvent(wake.get());
        worker.join();
    }

    void write(const char *data, std::size_t size) override
    {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            outgoing.insert(outgoing.end(), data, data + size);
        }
        SetEvent(wake.get());
    }

    void discardInput() override { PurgeComm(port.get(), PURGE_RXCLEAR); }

private:
    // Hands on what a read brought: nothing, or the failure's text when the port is gone.
    std::string readEnded(BOOL ok, DWORD error, DWORD got, bool atOnce, const char *buffer)
    {
        if (ok && got) {
            emptyAtOnce = 0;
            events.received(buffer, got);
            return {};
        }
        // Windows ends a read that timed out with nothing TRUE and 0 bytes; Wine ends it with
        // ERROR_TIMEOUT. Both are a quiet line, not a lost port.
        if (!ok && error != ERROR_TIMEOUT)
            return "ReadFile: " + systemErrorText(error);
        // A device that has gone can end every read at once with nothing: after a few such reads
        // in a row it is asked for its state rather than read in a busy loop.
        if (!atOnce) {
            emptyAtOnce = 0;
            return {};
        }
        if (++emptyAtOnce < 8)
            return {};
        emptyAtOnce = 0;
        DWORD errors = 0;
        COMSTAT state{};
        if (!ClearCommError(port.get(), &errors, &state))
            return "ClearCommError: " + systemErrorText(GetLastError());
        return {};
    }

    void run()
    {
        OVERLAPPED readOp{};
        readOp.hEvent = readDone.get();
        OVERLAPPED writeOp{};
        writeOp.hEvent = writeDone.get();
        char readBuffer[4096];
        std::string writing;
        bool reading = false;
        bool writeBusy = false;
        std::string failure;

        while (!stopping && failure.empty()) {
            if (!reading) {
                ResetEvent(readDone.get());
                DWORD got = 0;
                const BOOL ok = ReadFile(port.get(), readBuffer, sizeof readBuffer, &got, &readOp);
                const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
                if (!ok && error == ERROR_IO_PENDING) {
                    reading = true;
                } else {
                    // Done at once. The read's event is signalled as well, but it is waited on
                    // only while a read is pending, so these bytes are handed on once.
                    failure = readEnded(ok, error, got, true, readBuffer);
                    if (!failure.empty())
                        break;
                }
            }
            if (!writeBusy) {
                {
                    std::lock_guard<std::mutex> lock(queueMutex);
                    writing.assign(outgoing.begin(), outgoing.end());
                    outgoing.clear();
                }
                if (!writing.empty()) {
                    ResetEvent(writeDone.get());
                    DWORD put = 0;
                    if (!WriteFile(port.get(), writing.data(), static_cast<DWORD>(writing.size()),
                                   &put, &writeOp)) {
                        if (GetLastError() != ERROR_IO_PENDING) {
                            failure = "WriteFile: " + systemErrorText(GetLastError());
                            break;
                        }
                        writeBusy = true;
                    }
                }
            }

            // Only the calls that are pending are waited for: an event left signalled by a call
            // that completed at once would otherwise report that call a second time.
            HANDLE waits[3] = {wake.get(), nullptr, nullptr};
            DWORD count = 1;
            if (reading)
                waits[count++] = readDone.get();
            if (writeBusy)
                waits[count++] = writeDone.get();
            // With no read pending the next one is started at once; the wait then only picks up
            // a write that ended or new bytes to write.
            const DWORD which = WaitForMultipleObjects(count, waits, FALSE, reading ? INFINITE : 0);
            if (which == WAIT_FAILED) {
                failure = "WaitForMultipleObjects: " + systemErrorText(GetLastError());
            } else if (which >= WAIT_OBJECT_0 + 1 && which < WAIT_OBJECT_0 + count) {
                const HANDLE signalled = waits[which - WAIT_OBJECT_0];
                DWORD done = 0;
                if (signalled == readDone.get()) {
                    reading = false;
                    const BOOL ok = GetOverlappedResult(port.get(), &readOp, &done, FALSE);
                    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
                    failure = readEnded(ok, error, done, false, readBuffer);
                } else {
                    writeBusy = false;
                    if (!GetOverlappedResult(port.get(), &writeOp, &done, FALSE))
                        failure = "WriteFile: " + systemErrorText(GetLastError());
                }
            }
        }

        // Outstanding calls must end before their buffers and events go.
        if (reading || writeBusy) {
            CancelIo(port.get());
            DWORD ignored = 0;
            if (reading)
                GetOverlappedResult(port.get(), &readOp, &ignored, TRUE);
            if (writeBusy)
                GetOverlappedResult(port.get(), &writeOp, &ignored, TRUE);
        }
        if (!stopping && !failure.empty())
            events.lost(failure);
    }

    HandleCloser port;
    Events events;
    HandleCloser wake;
    HandleCloser readDone;
    HandleCloser writeDone;
    std::mutex queueMutex;
    std::deque<char> outgoing;
    std::atomic<bool> stopping{false};
    // Reads in a row that ended at once with nothing (the port's thread only).
    int emptyAtOnce = 0;
    std::thread worker;
};

} // namespace

std::string systemErrorText(unsigned long code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string result;
    if (length && text) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr,
                                              0, nullptr, nullptr);
        result.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), bytes,
                            nullptr, nullptr);
        LocalFree(text);
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
            result.pop_back();
    } else {
        result = "(cannot format error message)";
    }
    return result + " (error " + std::to_string(code) + ")";
}

std::unique_ptr<ComPort> ComPort::open(const std::string &name, int baudRate, Events events,
                                       std::string *error)
{
    const std::wstring path = widened(devicePath(name));
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // The step that failed and the system's reason; the port is closed again, since nothing
    // else would own it.
    const auto fail = [&](const char *step) -> std::unique_ptr<ComPort> {
        const DWORD code = GetLastError();
        *error = *step ? std::string(step) + ": " + systemErrorText(code) : systemErrorText(code);
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        return nullptr;
    };
    if (handle == INVALID_HANDLE_VALUE)
        return fail("");

    // Every field the line depends on is set here, so the port's earlier state is not read
    // (some drivers and pseudo-terminals cannot report all of it).
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // A name that leads to a device that is gone (a redirector whose far end went away, under
    // Wine a pseudo-terminal that was closed) still opens, and then refuses every request: a port
    // that takes no line settings is not open.
    if (!SetCommState(handle, &dcb))
        return fail("SetCommState");

    // A read returns about 20 ms after the last byte of a burst, or after a second with nothing,
    // so replies are handed on promptly and the port's thread never waits long for a read that
    // will not come. (MAXDWORD, MAXDWORD, n) would say "return as soon as a byte is there" on
    // Windows, but some drivers, and Wine, wait for the whole buffer then.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 20;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 1000;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(handle, &timeouts))
        return fail("SetCommTimeouts");
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return std::make_unique<WinComPort>(handle, std::move(events));
}

std::vector<std::string> listComPorts()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameLength = 256;
        wchar_t data[256];
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, valueName, &valueNameLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        std::string name;
        for (const wchar_t *c = data; *c; ++c)
            name.push_back(static_cast<char>(*c));
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}
