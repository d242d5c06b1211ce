// Parse throughput of TSipMessage on a set of typical messages (REGISTER, 401 with a challenge, INVITE
// with SDP, 180, 200 with SDP, ACK, BYE) against libosip2 and libre measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "client/voice/SipMessage.h"

extern "C" {
#include <osipparser2/osip_parser.h>
#include <re.h>
}

namespace {

const std::vector<std::string>& Messages() {
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> out;
        for (const char* name :
             {"register.sip", "401.sip", "invite-sdp.sip", "180.sip", "200-sdp.sip", "ack.sip", "bye.sip"}) {
            std::ifstream in(std::string(SIPMSG_CORPUS) + "/" + name, std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (out.back().empty()) std::fprintf(stderr, "sipmsg_parse_bench: %s is missing\n", name);
        }
        return out;
    }();
    return messages;
}

void BM_Vela(benchmark::State& state) {
    const auto& messages = Messages();
    for (auto _ : state) {
        for (const std::string& text : messages) {
            vela::voice::TSipMessage message(text);
            benchmark::DoNotOptimize(message.Method.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}

void BM_Osip2(benchmark::State& state) {
    const auto& messages = Messages();
    for (auto _ : state) {
        for (const std::string& text : messages) {
            osip_message_t* message = nullptr;
            osip_message_init(&message);
            const int rc = osip_message_parse(message, text.data(), text.size());
            benchmark::DoNotOptimize(rc);
            osip_message_free(message);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}

void BM_Libre(benchmark::State& state) {
    const auto& messages = Messages();
    // libre decodes in place from its receive buffer, so the buffers are filled once.
    std::vector<mbuf*> buffers;
    for (const std::string& text : messages) {
        mbuf* mb = mbuf_alloc(text.size());
        mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        buffers.push_back(mb);
    }
    for (auto _ : state) {
        for (mbuf* mb : buffers) {
            mbuf_set_pos(mb, 0);
            sip_msg* message = nullptr;
            const int rc = sip_msg_decode(&message, mb);
            benchmark::DoNotOptimize(rc);
            mem_deref(message);
        }
    }
    for (mbuf* mb : buffers)
        mem_deref(mb);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}

BENCHMARK(BM_Vela)->MinTime(1.0);
BENCHMARK(BM_Osip2)->MinTime(1.0);
BENCHMARK(BM_Libre)->MinTime(1.0);

// Keeps the messages per second of every run while printing as usual.
class TRateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && !run.error_occurred)
                Rates[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Messages per second of a benchmark by its function name (whatever its arguments); 0 when none.
    double Rate(const std::string& function) const {
        const auto found = Rates.find(function);
        return found == Rates.end() ? 0.0 : found->second;
    }
};

// Every message must be one the three parsers accept, or the comparison means nothing.
bool CheckMessages() {
    bool ok = true;
    for (const std::string& text : Messages()) {
        vela::voice::TSipMessage ours(text);
        osip_message_t* osip = nullptr;
        osip_message_init(&osip);
        const int osipRc = osip_message_parse(osip, text.data(), text.size());
        osip_message_free(osip);
        mbuf* mb = mbuf_alloc(text.size());
        mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        mbuf_set_pos(mb, 0);
        sip_msg* re = nullptr;
        const int reRc = sip_msg_decode(&re, mb);
        mem_deref(re);
        mem_deref(mb);
        if (ours.Method.empty() || osipRc != 0 || reRc != 0) {
            std::fprintf(stderr, "message not parsed (ours %s, osip %d, re %d):\n%s\n", ours.Method.c_str(),
                         osipRc, reRc, text.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    parser_init();
    libre_init();
    if (!CheckMessages()) {
        std::fprintf(stderr,
                     "sipmsg_parse_bench: cannot measure: a parser refused a message of the corpus\n");
        libre_close();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    TRateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double vela = reporter.Rate("BM_Vela");
    const double osip = reporter.Rate("BM_Osip2");
    const double re = reporter.Rate("BM_Libre");
    libre_close();
    if (!(vela > 0 && osip > 0 && re > 0)) {
        std::fprintf(stderr, "sipmsg_parse_bench: cannot measure: no rate for%s%s%s\n",
                     vela > 0 ? "" : " BM_Vela", osip > 0 ? "" : " BM_Osip2", re > 0 ? "" : " BM_Libre");
        return 1;
    }
    std::printf("\nSIP parse throughput (messages per second, %zu typical messages)\n", Messages().size());
    std::printf("  vela TSipMessage     %12.0f\n", vela);
    std::printf("  libosip2 (baseline)  %12.0f   ratio vela/osip2 = %.2f (goal >= 2)\n", osip, vela / osip);
    std::printf("  libre    (baseline)  %12.0f   ratio vela/libre = %.2f (goal >= 1)\n", re, vela / re);
    return 0;
}
