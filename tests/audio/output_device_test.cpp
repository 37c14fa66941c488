// Choosing the output device: the default first, then the system's other
// devices in their order, through a stand-in device list.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/audio/output_device.h"

using namespace nb;

namespace {

// Each case scripts which devices open, and the fake open records every attempt, so order, result
// and message can be checked without audio hardware.
TEST(OutputDevice, TheDefaultElseTheFirstOtherDeviceThatOpens) {
    struct Case {
        const char* name;
        // An empty list differs from none: both leave only the default to try, but only the
        // unreadable list puts a line on standard error.
        std::optional<std::vector<std::string>> listed;  // none: the list cannot be read
        std::set<std::string> opening;                     // the devices that open ("" is the default)
        std::vector<std::string> tried;
        std::optional<std::string> opened;  // none: the default's failure
        std::string standard_error;
    };
    // In the failing default case the default and A refuse and B opens as the third attempt, so C
    // is never tried and the handle is 3.
    const std::vector<Case> cases = {
        {"the default opens", std::vector<std::string>{"A", "B"}, {"", "B"}, {""}, "", ""},
        {"a failing default", std::vector<std::string>{"A", "B", "C"}, {"B", "C"}, {"", "A", "B"}, "B", ""},
        {"nothing opens", std::vector<std::string>{"A", "B"}, {}, {"", "A", "B"}, std::nullopt, ""},
        {"no other device", std::vector<std::string>{}, {}, {""}, std::nullopt, ""},
        {"an unreadable list", std::nullopt, {"A"}, {""}, std::nullopt,
         "error getting list of output devices: the server went away\n"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, because the handles are numbered from its size.
        std::vector<std::string> tried;
        audio::OutputDevices devices;
        devices.list = [&]() -> Result<std::vector<std::string>> {
            if (!c.listed) return err("the server went away");
            return *c.listed;
        };
        devices.open = [&](const std::string& name) -> Result<unsigned> {
            tried.push_back(name);
            if (!c.opening.count(name)) return err(name.empty() ? "default: busy" : name + ": busy");
            // The handle is the attempt's number, so it matches the final count only if nothing
            // was opened after the success.
            return unsigned(tried.size());
        };
        testing::internal::CaptureStderr();
        auto opened = audio::open_first_output(devices);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standard_error) << c.name;
        EXPECT_EQ(tried, c.tried) << c.name;
        // Tests whether a name is expected at all, since the default's own name is empty.
        if (c.opened) {
            ASSERT_TRUE(opened) << c.name << ": " << opened.error();
            EXPECT_EQ(opened->name, *c.opened) << c.name;
            EXPECT_EQ(opened->handle, unsigned(tried.size())) << c.name << ": the handle of the device that opened";
        } else {
            ASSERT_FALSE(opened) << c.name;
            // With A and B refusing as well, the error is still the first one, not "B: busy".
            EXPECT_EQ(opened.error(), "default: busy") << c.name << ": the default device's failure is told";
        }
    }
}

}  // namespace
