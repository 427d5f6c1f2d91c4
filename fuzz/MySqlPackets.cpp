// Feeds arbitrary bytes, as if a server had sent them, to the packet layer:
// framing (plain and compressed), the typed readers and the answer parsers.
// Any crash, sanitizer report or exception other than the protocol's own
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "data/common/CRVio.h"
#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlNet.h"

namespace {

using namespace orvane;

// Serves the input as the server's bytes; writes vanish.
class TInputVio : public TCRVio {
public:
    TInputVio(const uint8_t* data, size_t size) : FData(data), FSize(size) { TCRVio::Connect(); }
    int GetTimeout() override { return 0; }
    void SetTimeout(int) override {}
    void Close() override {}
    int ReceiveOnce(uint8_t* buffer, int offset, int count) override {
        size_t n = std::min(size_t(count), FSize - FRead);
        if (n) std::memcpy(buffer + offset, FData + FRead, n);
        FRead += n;
        return int(n);
    }
    int SendOnce(const uint8_t*, int, int count) override { return count; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FRead = 0;
};

// Runs f, accepting the exceptions the protocol code raises on bad input.
template <class F>
void Tolerate(F f) {
    try {
        f();
    } catch (const EMySqlException&) {
    } catch (const ArgumentException&) {
    }
}

void ReadersOverThePacket(TMySqlNet& net) {
    // Walk the packet with the readers, choosing each from the data itself.
    while (net.Remaining() > 0) {
        switch (net.ReadByte() % 8) {
        case 0: net.ReadWord(); break;
        case 1: net.ReadInt24(); break;
        case 2: net.ReadInt32(); break;
        case 3: net.ReadInt64(); break;
        case 4: net.ReadString(); break;
        case 5: {
            int64_t n = net.ReadFieldLength();
            if (n > 0 && n <= net.Remaining()) {
                std::vector<uint8_t> b(static_cast<size_t>(n));
                net.ReadBytes(b.data(), 0, int(n));
            }
            break;
        }
        case 6: net.CheckError(); break;
        default: {
            uint8_t b[16];
            net.ReadBytes(b, 0, net.Remaining() < 16 ? net.Remaining() : 16);
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    const uint8_t* body = data + 1;
    size_t bodySize = size - 1;

    TMySqlNet net;
    net.AttachTransport(std::make_unique<TInputVio>(body, bodySize));
    net.SetCompress(mode & 1);
    Tolerate([&] {
        net.ResetPacketNumbers();
        net.WriteByte(3);
        net.SendPacket();
        for (int i = 0; i < 8; ++i) {
            switch ((mode >> 1) % 3) {
            case 0:
                net.ReceivePacket();
                Tolerate([&] { ReadersOverThePacket(net); });
                break;
            case 1: {
                std::vector<uint8_t> b;
                net.ReceiveBuffer(b);
                break;
            }
            default: {
                std::vector<uint8_t> b;
                net.SkipPacket(b, 64, (i & 1) == 0);
            }
            }
        }
    });
    return 0;
}
