// The Win32 serial backend against the simulator on a real COM port: under Wine,
// scripts/test-windows.sh links the simulator's pseudo-terminal as COMn and names n in
// VENTRIK_TEST_COM, a number with no port behind it in VENTRIK_TEST_MISSING_COM. Also the
// port names Windows uses, and the port list from the registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/port_registry.h"
#include "platform/serial/serial_port.h"
#include "tests/platform/temp_folder.h"

namespace {

// Turns an environment variable into a port number, 0 when it is unset or holds no number, and the
// tests that need a port assert a value above 0. ComPortTest opens that port for each test and
// closes it afterwards, so its tests talk to the simulator through the numbered Com functions. The
// remaining tests need no open session: they check failure causes, the mapping between names and
// numbers, and the port list, which one test changes for a moment by writing registry values.
int numberFrom(const char* variable) {
    const char* value = getenv(variable);
    return value != nullptr ? atoi(value) : 0;
}

class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body, while TearDown still runs.
        ASSERT_GT(port, 0) << "VENTRIK_TEST_COM names the COM port linked to the simulator";
        ASSERT_EQ(OpenComConfig(port, "", 19200, 0, 8, 1, 512, 44), 0) << ComOpenFailureText(port);
    }
    void TearDown() override { CloseCom(port); }

    // Sends 'U' until the simulator's identification has come up to its '>'.
    std::string identification() {
        // A short read time, so that 'U' is sent again about every 0.1 s while nothing answers.
        SetComTime(port, 0.1);
        std::string reply;
        for (double until = Timer() + 5; Timer() < until;) {
            // Once part of the reply is in, no more bytes are sent into it; the loop just gathers
            // the rest.
            if (reply.empty()) ComWrtByte(port, 'U');
            char buffer[256];
            int n = ComRdTerm(port, buffer, sizeof buffer, '>');
            if (n > 0) reply.append(buffer, static_cast<size_t>(n));
            // Reads that ran into the deadline left a part in `reply`; only the '>' makes it
            // complete.
            if (ComLastReadOutcome(port) == kReadTerminator) return reply;
        }
        return "(no identification: " + reply + ")";
    }

    int port = numberFrom("VENTRIK_TEST_COM");
};

TEST_F(ComPortTest, TheSimulatorIdentifiesItselfAfterTheAutobaudByte) {
    EXPECT_NE(identification().find("vtk07"), std::string::npos);
}

TEST_F(ComPortTest, AReadWaitsForItsDeadlineAndNoLonger) {
    SetComTime(port, 0.3);
    // Bytes left from before would end the read at once.
    FlushInQ(port);
    double started = Timer();
    EXPECT_EQ(ComRdByte(port), kComErrTimeout);
    double waited = Timer() - started;
    EXPECT_EQ(ComLastReadOutcome(port), kReadTimeout);
    EXPECT_GE(waited, 0.3);
    EXPECT_LT(waited, 3.0);
}

TEST_F(ComPortTest, WaitingBytesAreCountedAndFlushed) {
    ComWrtByte(port, 'U');
    // The answer comes in its own time, so the count is polled for up to 3 s.
    double until = Timer() + 3;
    while (GetInQLen(port) == 0 && Timer() < until) Delay(0.01);
    EXPECT_GT(GetInQLen(port), 0);
    Delay(0.3);  // the whole identification is in
    EXPECT_EQ(FlushInQ(port), 0);
    EXPECT_EQ(GetInQLen(port), 0);
}

TEST_F(ComPortTest, ModemLinesAreSwitchedOrReportedMissing) {
    // A pseudo-terminal has no modem lines; what must never come is a device failure.
    for (ModemLine line : {ModemLine::Dtr, ModemLine::Rts})
        for (bool asserted : {true, false}) {
            int result = ComSetModemLine(port, line, asserted);
            EXPECT_TRUE(result == 0 || result == kComErrNoModemLines) << result;
        }
}

TEST_F(ComPortTest, ASecondOpenFindsThePortBusy) {
    // Goes straight to the system port, past the numbered sessions, so that the refusal comes from
    // Windows while the fixture holds the port. The device prefix is needed from COM10 on.
    OpenFailure failure;
    std::string device = "\\\\.\\COM" + std::to_string(port);
    EXPECT_FALSE(openSystemPort(device, LineSettings{}, &failure));
    EXPECT_EQ(failure.code, kComErrBusy);
    // rfind from 0 checks only how the text begins; more may follow.
    EXPECT_EQ(failure.cause.rfind("busy: held by another program", 0), 0u) << failure.cause;
}

TEST(ComPortOpen, EveryFailureTellsItsCause) {
    int missing = numberFrom("VENTRIK_TEST_MISSING_COM");
    ASSERT_GT(missing, 0);
    EXPECT_EQ(OpenComConfig(missing, "", 19200, 0, 8, 1, 512, 44), kComErrNoDevice);
    EXPECT_EQ(ComOpenFailureText(missing), "COM" + std::to_string(missing) + ": no such device");

    TempFolder temp;
    std::string file = temp.file("board.hex");
    FILE* made = _wfopen(std::filesystem::u8path(file).c_str(), L"w");
    ASSERT_NE(made, nullptr);
    fclose(made);
    struct Case {
        std::string device;
        int code;
        std::string cause;
    };
    // Anything that is not a serial line gives kComErrNotSerial with its kind as the cause; only
    // the missing name gives kComErrNoDevice.
    const Case cases[] = {
        {file, kComErrNotSerial, "not a serial port (regular file)"},
        {temp.path(), kComErrNotSerial, "not a serial port (folder)"},
        {"NUL", kComErrNotSerial, "not a serial port (device without serial line settings)"},
        {"\\\\.\\pipe\\ventrik-none", kComErrNotSerial, "not a serial port (FIFO)"},
        {temp.file("nothing-here"), kComErrNoDevice, "no such device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        OpenFailure failure;
        EXPECT_FALSE(openSystemPort(c.device, LineSettings{}, &failure));
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.cause, c.cause);
    }
}

TEST(ComPortNames, EveryFormOfAComPortNameGivesItsNumber) {
    struct Case {
        const char* device;
        int number;
    };
    // Letter case and the device prefix do not matter. The number must be 1 to 255, without
    // leading zero or trailing text; the other forms give 0.
    const Case cases[] = {{"COM7", 7},
                          {"com7", 7},
                          {"\\\\.\\COM7", 7},
                          {"\\\\.\\COM10", 10},
                          {"COM255", 255},
                          {"7", 0},
                          {"COM0", 0},
                          {"COM07", 0},
                          {"COM256", 0},
                          {"COM", 0},
                          {"LPT1", 0},
                          {"COM7x", 0},
                          {"\\\\.\\pipe\\COM7", 0}};
    for (const Case& c : cases) EXPECT_EQ(systemPortNumberOfDevice(c.device), c.number) << c.device;
    EXPECT_EQ(ComPortDevicePath(7), "COM7");
    EXPECT_EQ(ComPortDevicePath(12), "COM12");
}

std::set<int> listedNumbers() {
    std::set<int> numbers;
    for (const ComPortInfo& p : ListComPorts()) numbers.insert(p.number);
    return numbers;
}

// Values a driver could leave under SERIALCOMM: only a string whose text after the first
// three letters is a decimal number names a port.
TEST(ComPortList, TheRegistryNamesThePortsWithTheirNumbers) {
    int linked = numberFrom("VENTRIK_TEST_COM");
    ASSERT_GT(linked, 0);
    bool found = false;
    for (const ComPortInfo& p : ListComPorts())
        if (p.number == linked) found = p.device == "COM" + std::to_string(linked);
    EXPECT_TRUE(found) << "COM" << linked << " is missing from the list";

    // Opens the key, or makes it where no driver has, with rights to set and query values.
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Taken first, so that real ports drop out of the comparison below.
    std::set<int> before = listedNumbers();
    struct Value {
        const wchar_t* name;
        const wchar_t* text;
    };
    // Spaces around 42 are allowed. -3 and 999 are numbers but not port numbers, and "CNCA0"
    // leaves "A0".
    const Value values[] = {{L"\\Device\\VentrikTest1", L"COM 42 "},
                            {L"\\Device\\VentrikTest2", L"COMx"},
                            {L"\\Device\\VentrikTest3", L"CNCA0"},
                            {L"\\Device\\VentrikTest4", L"COM-3"},
                            {L"\\Device\\VentrikTest5", L"COM999"}};
    // The size counts bytes with the closing zero: "COMx" is 5 wide characters, 10 bytes.
    for (const Value& v : values)
        RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text),
                       static_cast<DWORD>((wcslen(v.text) + 1) * sizeof(wchar_t)));
    // A value of another type than string must be passed over, so 43 may not turn up.
    DWORD number = 43;
    RegSetValueExW(key, L"\\Device\\VentrikTest6", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    std::set<int> after = listedNumbers();
    // Removed before the check, so a failed one leaves no test ports in the registry.
    for (int i = 1; i <= 6; ++i) RegDeleteValueW(key, (L"\\Device\\VentrikTest" + std::to_wstring(i)).c_str());
    RegCloseKey(key);

    std::set<int> added;
    for (int n : after)
        if (before.count(n) == 0) added.insert(n);
    EXPECT_EQ(added, std::set<int>{42});
}

}  // namespace
