// Sends one large file through HidSession::Update to the virtual dongle's HID
// face with its link throttled, and prints the throughput as a fraction of the
// link rate and how the time splits between message reports, status polling
// and pauses.
//
//   bench_hid_update [--mib N] [--rate BYTES_PER_S] [--address 127.x.y.z]
//
// Ends with a failure when it has no result within two minutes plus three times
// the transfer time at the link rate.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "client/hid_session/hid_session.h"
#include "common/hid/hid_client.h"
#include "common/hid/local_data_proxy/local_data_proxy.h"
#include "fennic/fennic.h"
#include "time_limit.h"
#include "virtual_dongle_child.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts any steady_clock duration to seconds as a double.
double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Times every transfer of the real proxy, sorted by what it carries.
class TimingProxy : public dongle::IDataProxy {
public:
    // Wraps the proxy that does the transfers: Reset and LockExchange pass straight through, and
    // only SendData and RecvData add their time to the public counters, which main reads after the
    // update.
    explicit TimingProxy(std::shared_ptr<dongle::IDataProxy> inner) : inner_(std::move(inner)) {}

    void Reset() override { inner_->Reset(); }

    int SendData(const std::string& path, const std::vector<uint8_t>& data, uint32_t report_size) override
    {
        // A send counts as a status request when it is exactly 2048 bytes and bytes 1 to 7 match a
        // fixed pattern; the size test comes first, so those indices are always in range. The flag
        // is kept for the next RecvData.
        last_was_status_ = data.size() == 2048 && data[1] == 0 && data[2] == 0 && data[3] == 0 && data[4] == 0x8A
                           && data[5] == 0x82 && data[6] == 0x7A && data[7] == 0xA5;
        const auto start = Clock::now();
        const int rc = inner_->SendData(path, data, report_size);
        const auto spent = Clock::now() - start;
        // Status sends add their time and a count; every other send adds its time and byte count,
        // so message_bytes_ leaves out status traffic.
        if (last_was_status_) {
            status_ += spent;
            ++status_requests_;
        } else {
            message_send_ += spent;
            message_bytes_ += data.size();
        }
        return rc;
    }

    int RecvData(const std::string& path, std::vector<uint8_t>& data) override
    {
        const auto start = Clock::now();
        // The receive is charged to whatever the last send was, so this split relies on each
        // receive answering the send just before it.
        const int rc = inner_->RecvData(path, data);
        (last_was_status_ ? status_ : message_answer_) += Clock::now() - start;
        return rc;
    }

    std::unique_lock<std::recursive_mutex> LockExchange(const std::string& path) override
    {
        return inner_->LockExchange(path);
    }

    // Zeroes every counter so later figures cover only what follows; main calls it after the
    // readiness check.
    void Clear()
    {
        status_ = message_send_ = message_answer_ = Clock::duration{};
        status_requests_ = message_bytes_ = 0;
    }

    Clock::duration status_{};
    Clock::duration message_send_{};
    Clock::duration message_answer_{};
    uint64_t status_requests_ = 0;
    uint64_t message_bytes_ = 0;

private:
    std::shared_ptr<dongle::IDataProxy> inner_;
    // Written by SendData and read by RecvData.
    bool last_was_status_ = false;
};

bool WriteFile(const std::string& path, const std::string& bytes)
{
    // Creates missing parent folders; this overload throws on failure instead of returning false.
    // The result is the stream state after writing, false when the open or the write failed.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    // The defaults send 64 MiB over a link of 8,000,000 bytes per second; with them the time limit
    // below is 120 + 3 * 67108864 / 8000000 = 120 + 25 s after integer division.
    size_t mib = 64;
    uint64_t rate = 8000000;
    std::string address = "127.0.13.200";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) {
            // At least 1 MiB.
            mib = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--rate") == 0) {
            rate = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--address") == 0) {
            address = argv[i + 1];
        }
    }
    // The transfer at the link rate, three times over, and two minutes for the rest.
    bench::TimeLimit time_limit("bench_hid_update",
                                std::chrono::seconds(120 + 3 * mib * 1024 * 1024 / std::max<uint64_t>(rate, 1)));
    // The final 0 keeps values the caller already set; both must be in place before Init.
    setenv("FENNIC_SINKS", "console", 0);
    setenv("FENNIC_LEVEL", "warn", 0);
    fennic::v3::Init("bench_hid_update");

    // mkdtemp replaces the XXXXXX in the string's own buffer, so afterwards work names the created
    // folder.
    std::string work = (std::filesystem::temp_directory_path() / "bench_hid_update-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const size_t size = mib * 1024 * 1024;
    std::string data(size, '\0');
    // The fixed seed 1 gives the same content on every run; data keeps it for the comparison after
    // the update.
    std::mt19937 random(1);
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    // The package folder holds the file and a script whose one line names big.bin and
    // /data/big.bin, the path read back from the dongle after the update.
    if (!WriteFile(work + "/pkg/big.bin", data)
        || !WriteFile(work + "/pkg/kessa/brim/updater/script", "f:big.bin:::/data/big.bin\n")) {
        std::fprintf(stderr, "cannot write the package under %s\n", work.c_str());
        return 1;
    }

    testsupport::VirtualDongleChild dongle;
    std::string error;
    // The dongle runs with MQTT and FTP off and serves HID on a socket inside the work folder,
    // throttled to the chosen rate.
    if (!dongle.Start(address,
                      {"--no-mqtt", "--no-ftp", "--hid-socket", work + "/hid.sock", "--hid-rate", std::to_string(rate)},
                      &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Every transfer the client makes passes through the timing wrapper around LocalDataProxy.
    auto proxy = std::make_shared<TimingProxy>(std::make_shared<dongle::LocalDataProxy>());
    auto client = std::make_shared<dongle::HidClient>(dongle.ReadyField("hid"), proxy);
    dongle::HidSession session(dongle::DongleType::DX40, client);
    if (!client->IsDongleReady()) {
        std::fprintf(stderr, "the virtual dongle is not ready\n%s\n", dongle.Output().c_str());
        return 1;
    }
    // The readiness exchange also went through the proxy; clearing here keeps it out of the
    // figures.
    proxy->Clear();
    time_limit.Stage("updating");

    // Only the Update call is timed.
    const auto start = Clock::now();
    const dongle::Error result = session.Update(work + "/pkg", nullptr);
    const double total = Seconds(Clock::now() - start);
    int status = 0;
    if (result.IsError()) {
        std::fprintf(stderr, "update failed: %d %s\n%s\n", result.GetCode(), result.GetMessage().c_str(),
                     dongle.Output().c_str());
        status = 1;
    } else {
        // Reads the whole stored file and compares it byte for byte with the bytes generated
        // above.
        std::ifstream stored(dongle.HostPath("/data/big.bin"), std::ios::binary);
        const std::string arrived((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
        if (arrived != data) {
            std::fprintf(stderr, "the file on the dongle differs from the one sent\n");
            status = 1;
        }
    }
    const double send = Seconds(proxy->message_send_);
    const double answers = Seconds(proxy->message_answer_);
    const double polling = Seconds(proxy->status_);
    // The time Update spent outside the proxy calls, e.g. 10 s in total with 7 s sending, 0.5 s of
    // answers and 1 s of polling leaves 1.5 s.
    const double rest = total - send - answers - polling;
    // File bytes per second, e.g. 67108864 bytes in 10 s is 6.71 MB/s, 0.839 of an 8,000,000 B/s
    // link.
    const double throughput = size / total;
    std::printf("file %zu MiB, link %.1f MB/s, %.2f s\n", mib, rate / 1e6, total);
    std::printf("throughput %.2f MB/s = %.3f of the link rate (goal 0.8)\n", throughput / 1e6, throughput / rate);
    std::printf("  writing message reports  %5.1f %%  (%.1f MB on the link)\n", 100 * send / total,
                proxy->message_bytes_ / 1e6);
    std::printf("  reading message answers  %5.1f %%\n", 100 * answers / total);
    std::printf("  status polling           %5.1f %%  (%llu requests)\n", 100 * polling / total,
                static_cast<unsigned long long>(proxy->status_requests_));
    std::printf("  pauses and client work   %5.1f %%\n", 100 * rest / total);
    std::printf("  status polling and pauses together: %.1f %%\n", 100 * (polling + rest) / total);
    // The dongle's throttle lets a short idle spell be made up with a burst; a link that
    // cannot would lose all the time spent outside writing reports.
    const double strict = size / (proxy->message_bytes_ / static_cast<double>(rate) + answers + polling + rest);
    std::printf("on a link without that credit: at least %.3f of the link rate\n", strict / rate);
    // The dongle is stopped before remove_all deletes the folder that holds its socket and the
    // package.
    dongle.Stop();
    std::filesystem::remove_all(work);
    return status;
}
