/*
 * Unit tests of the code that turns USB descriptor data into a dongle type, mode and name, and of
 * the code that keeps the table of known dongles and decides which manufacturers are served. Most
 * tests run a table of cases in a loop and stream the case into the failure message, so a failing
 * row can be found. Tests of log lines open a LogCapture around just the call under test, so only
 * that call's lines are searched.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/customer_filter/customer_filter.h"
#include "client/dongle_info/dongle_manager.h"
#include "client/dongle_type_manager/dongle_type_manager.h"
#include "common/dongle/usb_notifier.h"
#include "log_capture.h"
#include "utils/string_utils.h"

namespace dongle {
namespace {

using farrow_test::LogCapture;

TEST(SplitTest, Table)
{
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    // Only a single trailing empty piece is dropped: "a;b;" gives two pieces, but ";;" still gives
    // two empty ones and an empty text gives one empty piece.
    const Case cases[] = {
        {"a;b;", {"a", "b"}},
        {"a;;b", {"a", "", "b"}},
        {"", {""}},
        {";", {""}},
        {";;", {"", ""}},
        {"a", {"a"}},
        {";a", {"", "a"}},
        {"vendor;DX40;socket", {"vendor", "DX40", "socket"}},
        {"a;b;c;d", {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Split(c.text, ';'), c.pieces) << "text [" << c.text << "]";
    }
}

TEST(EnumTextTest, ModesAndTypes)
{
    EXPECT_STREQ(CommunicationModeText(CommunicationMode::Hid), "Hid");
    EXPECT_STREQ(CommunicationModeText(CommunicationMode::Socket), "Socket");
    EXPECT_STREQ(CommunicationModeText(CommunicationMode::CoHid), "CoHid");
    EXPECT_STREQ(CommunicationModeText(CommunicationMode::Unknown), "Unkown");
    // Any value outside the enum falls back to the same text as Unknown.
    EXPECT_STREQ(CommunicationModeText(static_cast<CommunicationMode>(7)), "Unkown");

    const char* const texts[] = {"DX10", "DX11", "DX29", "DX30", "DX32",  "DX34",   "DX40",
                                 "DX41", "DX43", "DX44", "DX45", "Other", "Unknow", "Unknow"};
    // The bound 14 must match the size of texts; indexes 12 and 13 and a negative index all give
    // the same fallback text.
    for (int i = 0; i < 14; ++i) {
        EXPECT_STREQ(DongleTypeText(i), texts[i]) << i;
    }
    EXPECT_STREQ(DongleTypeText(-1), "Unknow");
    EXPECT_STREQ(DongleTypeText(DongleType::DX45), "DX45");
}

TEST(EnumTextTest, DescriptorWordsAreExact)
{
    EXPECT_EQ(CommunicationModeFromWord("hid"), CommunicationMode::Hid);
    EXPECT_EQ(CommunicationModeFromWord("socket"), CommunicationMode::Socket);
    EXPECT_EQ(CommunicationModeFromWord("Co-HID"), CommunicationMode::CoHid);
    // Matching is exact: a change of case, another spelling or a trailing space gives Unknown.
    for (const char* word : {"HID", "Socket", "co-hid", "CoHid", "", "hid "}) {
        EXPECT_EQ(CommunicationModeFromWord(word), CommunicationMode::Unknown) << word;
    }
}

TEST(UsbInfoTest, TextFormUsesLowerCaseHex)
{
    UsbInfo info;
    info.pid = 0x0F52;
    info.vid = 0x2B9D;
    info.product = "P";
    info.serial = "AB12";
    info.manufacturer = "vendor;DX40;socket";
    // Ids are printed in lower-case hex without leading zeros, so 0x0F52 becomes f52, and an unset
    // hub prints as nothing.
    EXPECT_EQ(info.ToString(),
              "pid: f52, vid: 2b9d, hub: , product_name: P, serial: AB12, manufacturer: vendor;DX40;socket");
}

// Defaults to vid 0x2B9D, the vendor id the table's accepted rows use; one row passes another vid
// to test rejection.
UsbInfo MakeInfo(uint16_t pid, const std::string& manufacturer, const std::string& product = "",
                 const std::string& serial = "", uint16_t vid = 0x2B9D)
{
    UsbInfo info;
    info.pid = pid;
    info.vid = vid;
    info.manufacturer = manufacturer;
    info.product = product;
    info.serial = serial;
    return info;
}

class DongleTypeManagerTest : public ::testing::Test {
protected:
    // Registration runs in the constructor, so each test starts with the known models and product
    // ids in place.
    DongleTypeManagerTest() { manager.RegisterKnownDongles(); }
    DongleTypeManager manager;
};

TEST_F(DongleTypeManagerTest, TypeModeAndNameTable)
{
    struct Case {
        UsbInfo info;
        DongleType type;
        CommunicationMode mode;
        std::string name;
    };
    // The manufacturer string is read as vendor;model;mode. The name is the model piece as
    // written, even when the type is rejected; a missing mode piece gives Hid, and an unknown mode
    // word gives Unknown. Legacy product ids are typed from the pid alone, and for 0x0200 from the
    // product name or the serial, as the rows show.
    const Case cases[] = {
        {MakeInfo(0x0F52, "vendor;DX40;socket"), DongleType::DX40, CommunicationMode::Socket, "DX40"},
        // Product not registered and no legacy entry.
        {MakeInfo(0x0F53, "vendor;DX40;socket"), DongleType::Unknow, CommunicationMode::Socket, "DX40"},
        {MakeInfo(0x0F57, "vendor;DX99;hid"), DongleType::Other, CommunicationMode::Hid, "DX99"},
        {MakeInfo(0x0F57, "vendor;DX39;Co-HID"), DongleType::DX40, CommunicationMode::CoHid, "DX39"},
        {MakeInfo(0x0F52, "vendor;DX40S;socket"), DongleType::DX43, CommunicationMode::Socket, "DX40S"},
        {MakeInfo(0x0F52, "vendor;DX41;hid"), DongleType::DX41, CommunicationMode::Hid, "DX41"},
        {MakeInfo(0x0F52, "vendor;DX44;hid"), DongleType::DX44, CommunicationMode::Hid, "DX44"},
        {MakeInfo(0x0F52, "vendor;DX45;hid"), DongleType::DX45, CommunicationMode::Hid, "DX45"},
        {MakeInfo(0x0F52, "vendor;DX43;usb"), DongleType::DX43, CommunicationMode::Unknown, "DX43"},
        // Model names are case-sensitive.
        {MakeInfo(0x0F52, "vendor;dx40;socket"), DongleType::Other, CommunicationMode::Socket, "dx40"},
        // Wrong vendor: never a dongle, whatever the rest says.
        {MakeInfo(0x0F52, "vendor;DX40;socket", "", "", 0x1234), DongleType::Unknow, CommunicationMode::Socket, "DX40"},
        {MakeInfo(0x0F52, "vendor"), DongleType::Other, CommunicationMode::Hid, ""},
        // Legacy products.
        {MakeInfo(0x0200, "", "DX34", "B5B2EA26F732"), DongleType::DX34, CommunicationMode::Hid, ""},
        {MakeInfo(0x0200, "", "Other", "B5B2EA26F730"), DongleType::DX11, CommunicationMode::Hid, ""},
        {MakeInfo(0x0200, "", "", "B5B2EA26F731"), DongleType::DX11, CommunicationMode::Hid, ""},
        {MakeInfo(0x0200, "", "", "B5B2EA26F732"), DongleType::DX29, CommunicationMode::Hid, ""},
        {MakeInfo(0x0200, "", "", "B5B2EA26F733"), DongleType::DX29, CommunicationMode::Hid, ""},
        {MakeInfo(0x0200, "", "", "0000"), DongleType::DX11, CommunicationMode::Hid, ""},
        {MakeInfo(0x0F06, "x;;"), DongleType::DX29, CommunicationMode::Hid, ""},
        {MakeInfo(0x0F0B, ""), DongleType::DX32, CommunicationMode::Hid, ""},
        {MakeInfo(0x0F10, ""), DongleType::DX30, CommunicationMode::Hid, ""},
        {MakeInfo(0x0F11, ""), DongleType::Unknow, CommunicationMode::Hid, ""},
        // A registered model on a legacy product id is not registered by pid.
        {MakeInfo(0x0F06, "vendor;DX40;socket"), DongleType::DX29, CommunicationMode::Socket, "DX40"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager.GetType(c.info), c.type) << c.info.ToString();
        EXPECT_EQ(manager.GetMode(c.info), c.mode) << c.info.ToString();
        EXPECT_EQ(manager.GetName(c.info), c.name) << c.info.ToString();
    }
}

TEST_F(DongleTypeManagerTest, LogLinesOfIdentification)
{
    {
        LogCapture log;
        EXPECT_EQ(manager.GetMode(MakeInfo(0x0F52, "vendor")), CommunicationMode::Hid);
        // log.Text() is streamed only when the expectation fails, so on success the capture goes
        // on and later Contains calls still read the live file.
        EXPECT_TRUE(log.Contains("parese communication mode fail, will return hid")) << log.Text();
    }
    {
        LogCapture log;
        const auto info = MakeInfo(0x0200, "", "", "0000");
        EXPECT_EQ(manager.GetType(info), DongleType::DX11);
        // One GetType call is expected to log two lines: the legacy default and the general result
        // line.
        EXPECT_TRUE(log.Contains("return default dx11, " + info.ToString())) << log.Text();
        EXPECT_TRUE(log.Contains("parse dongle type: DX11, info: ")) << log.Text();
    }
    {
        LogCapture log;
        EXPECT_EQ(manager.GetType(MakeInfo(0x0F57, "vendor;DX99;hid")), DongleType::Other);
        EXPECT_TRUE(log.Contains("parse dongle type: Other, info: ")) << log.Text();
    }
    {
        // The fallback 12 is returned without a line.
        LogCapture log;
        EXPECT_EQ(manager.GetType(MakeInfo(0x0F53, "vendor;DX40;socket")), DongleType::Unknow);
        EXPECT_FALSE(log.Contains("parse dongle type")) << log.Text();
    }
}

TEST(DongleTypeManagerRegistrationTest, LogsEachModel)
{
    LogCapture log;
    DongleTypeManager manager;
    manager.RegisterDongleType("DX40", DongleType::DX40);
    // The line names the model and then the type's text.
    EXPECT_TRUE(log.Contains("register dongle, DX40: DX40")) << log.Text();
    // Without registered product ids the model alone is not enough.
    EXPECT_EQ(manager.GetType(MakeInfo(0x0F52, "vendor;DX40;socket")), DongleType::Unknow);
    // The same info becomes DX40 only once the pid is registered as well.
    manager.RegisterPid(0x0F52);
    EXPECT_EQ(manager.GetType(MakeInfo(0x0F52, "vendor;DX40;socket")), DongleType::DX40);
}

TEST(DongleManagerTest, AddReplaceRemove)
{
    DongleManager manager;
    EXPECT_FALSE(manager.Exist("a"));
    EXPECT_EQ(manager.GetDongle("a"), nullptr);
    EXPECT_EQ(manager.GetDongle(""), nullptr);

    // AddDongle returns a generation that IsCurrent later compares, so a holder of an older record
    // can tell that its id was taken over.
    const uint64_t first_generation = manager.AddDongle(DongleType::DX40, CommunicationMode::Socket, "a", "", "DX40");
    auto first = manager.GetDongle("a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, DongleType::DX40);
    EXPECT_EQ(first->mode, CommunicationMode::Socket);
    EXPECT_EQ(first->name, "DX40");
    EXPECT_EQ(first->session, nullptr);

    EXPECT_TRUE(manager.IsCurrent("a", first_generation));
    uint64_t second_generation = 0;
    {
        LogCapture log;
        second_generation = manager.AddDongle(DongleType::DX41, CommunicationMode::Hid, "a", "", "DX41");
        EXPECT_TRUE(log.Contains("add dongle, id: a")) << log.Text();
        // Adding an existing id replaces the record instead of failing, and says so in the log.
        EXPECT_TRUE(log.Contains("already exist, will override")) << log.Text();
    }
    // The first arrival's threads no longer own the id.
    EXPECT_NE(second_generation, first_generation);
    EXPECT_FALSE(manager.IsCurrent("a", first_generation));
    EXPECT_TRUE(manager.IsCurrent("a", second_generation));
    auto second = manager.GetDongle("a");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type, DongleType::DX41);
    EXPECT_EQ(second->name, "DX41");
    // The replaced record lives on for whoever still holds it.
    EXPECT_EQ(first->type, DongleType::DX40);

    {
        LogCapture log;
        manager.RemoveDongle("a");
        EXPECT_TRUE(log.Contains("erase dongle, id: a")) << log.Text();
    }
    EXPECT_FALSE(manager.Exist("a"));
    EXPECT_EQ(second->name, "DX41");
    {
        LogCapture log;
        // A second removal of the same id is quiet: nothing is erased, so nothing is logged.
        manager.RemoveDongle("a");
        EXPECT_FALSE(log.Contains("erase dongle")) << log.Text();
    }
}

TEST(DongleManagerTest, HubLookups)
{
    DongleManager manager;
    manager.AddDongle(DongleType::DX40, CommunicationMode::Socket, "c", "hub1", "DX40");
    manager.AddDongle(DongleType::DX40, CommunicationMode::Socket, "b", "hub1", "DX40");
    manager.AddDongle(DongleType::DX40, CommunicationMode::Socket, "a", "", "DX40");
    manager.AddDongle(DongleType::DX40, CommunicationMode::Socket, "d", "hub2", "DX40");

    struct Case {
        std::string hub;
        std::string id;
    };
    // Two ids share hub1 and b is expected, though c was added first, so the lookup does not
    // return the earliest addition. An unknown or empty hub gives an empty id, and HasHub must
    // agree with that.
    const Case cases[] = {{"hub1", "b"}, {"hub2", "d"}, {"hub3", ""}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(manager.GetIdByHub(c.hub), c.id) << c.hub;
        EXPECT_EQ(manager.HasHub(c.hub), !c.id.empty()) << c.hub;
    }

    // An empty hub never matches, even when every dongle's hub is empty.
    DongleManager empty_hubs;
    empty_hubs.AddDongle(DongleType::DX40, CommunicationMode::Hid, "x", "", "DX40");
    EXPECT_EQ(empty_hubs.GetIdByHub(""), "");
    EXPECT_FALSE(empty_hubs.HasHub(""));
}

TEST(DongleManagerTest, ConcurrentUseKeepsTheTableConsistent)
{
    DongleManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&manager, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread uses its own ids and hub, so the end state is fixed whatever the
                // interleaving; i % 10 reuses each id 20 times, which exercises the replace path.
                const std::string id = "id" + std::to_string(t) + "_" + std::to_string(i % 10);
                manager.AddDongle(DongleType::DX40, CommunicationMode::Hid, id, "hub" + std::to_string(t), "n");
                manager.GetIdByHub("hub" + std::to_string(t));
                if (i % 3 == 0) {
                    manager.RemoveDongle(id);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        // i = 190..199 leave ids _0.._9; those with i % 3 == 0 (192, 195, 198) were removed last.
        for (int k = 0; k < 10; ++k) {
            const int last_i = 190 + k;
            EXPECT_EQ(manager.Exist("id" + std::to_string(t) + "_" + std::to_string(k)), last_i % 3 != 0);
        }
    }
}

TEST(UsbNotifierTest, CallsHandlersInOrder)
{
    UsbNotifier notifier;
    std::vector<std::string> calls;
    notifier.AddAttachHandler(
        [&](const std::string& id, const UsbInfo& info) { calls.push_back("a1:" + id + info.serial); });
    notifier.AddAttachHandler([&](const std::string& id, const UsbInfo&) { calls.push_back("a2:" + id); });
    notifier.AddRemoveHandler([&](const std::string& id, const UsbInfo&) { calls.push_back("r1:" + id); });

    UsbInfo info;
    info.serial = "S";
    notifier.NotifyAttach("x", info);
    notifier.NotifyRemove("y", UsbInfo());
    // Attach handlers run in registration order, with the id and info passed through; the remove
    // handler runs only for the removal, and no attach handler sees it.
    EXPECT_EQ(calls, (std::vector<std::string>{"a1:xS", "a2:x", "r1:y"}));
}

TEST(CustomerFilterTest, Table)
{
    CustomerFilter filter;
    filter.SetCustomers({"vendor", "other"});
    struct Case {
        DongleType type;
        std::string customer;
        bool supported;
    };
    // Against the list vendor and other, a manufacturer must match an entry exactly, case and
    // spaces included. An empty manufacturer fails, while any passes without being listed. DX10
    // and DX34 fall outside the exempt range and are filtered like the rest.
    const Case cases[] = {
        {DongleType::DX40, "vendor", true},
        {DongleType::DX40, "other", true},
        {DongleType::DX40, "Vendor", false},
        {DongleType::DX40, "", false},
        {DongleType::DX40, "any", true},
        {DongleType::Other, "vendor ", false},
        // Types 1 to 4 pass whatever the customer.
        {DongleType::DX11, "Vendor", true},
        {DongleType::DX29, "nobody", true},
        {DongleType::DX30, "", true},
        {DongleType::DX32, "x", true},
        {DongleType::DX10, "x", false},
        {DongleType::DX34, "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter.IsSupport(c.type, c.customer), c.supported)
            << DongleTypeText(c.type) << " / [" << c.customer << "]";
    }
}

TEST(CustomerFilterTest, LogLines)
{
    // With no SetCustomers call, the empty list supports every manufacturer and logs two lines
    // about it.
    CustomerFilter filter;
    {
        LogCapture log;
        EXPECT_TRUE(filter.IsSupport(DongleType::DX40, "whoever"));
        EXPECT_TRUE(log.Contains("customer list is null, default support all manufacturer")) << log.Text();
        EXPECT_TRUE(log.Contains("customers is empty, support all")) << log.Text();
    }
    {
        LogCapture log;
        // any is decided before the empty-list branch, so that branch's line does not appear.
        EXPECT_TRUE(filter.IsSupport(DongleType::DX40, "any"));
        EXPECT_TRUE(log.Contains("dongle customer is any")) << log.Text();
        EXPECT_FALSE(log.Contains("customers is empty, support all")) << log.Text();
    }
    {
        LogCapture log;
        // The exempt types return before any customer check, so no line mentions customers.
        EXPECT_TRUE(filter.IsSupport(DongleType::DX11, "whoever"));
        EXPECT_FALSE(log.Contains("customer")) << log.Text();
    }
    // The filter keeps its state between the blocks; from here on only vendor is listed.
    filter.SetCustomers({"vendor"});
    {
        LogCapture log;
        // Case matters here too: Vendor is rejected against the list entry vendor, and the
        // rejection line names the type and the manufacturer.
        EXPECT_FALSE(filter.IsSupport(DongleType::DX45, "Vendor"));
        EXPECT_TRUE(log.Contains("type: DX45, manufacturer: Vendor, not support")) << log.Text();
    }
}

}  // namespace
}  // namespace dongle
