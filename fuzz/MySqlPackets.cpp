// Feeds arbitrary bytes, as if a server had sent them, to the packet layer:
// framing (plain and compressed), the typed readers and the answer parsers.
// Any crash, sanitizer report or exception other than the protocol's own
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "data/common/CRVio.h"
#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlApiDirect.h"
#include "data/mysql/MySqlNet.h"
#include "data/mysql/MySqlSession.h"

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

// Runs f, accepting the one exception the protocol code raises on bad
// input, never without a text.
template <class F>
void Tolerate(F f) {
    try {
        f();
    } catch (const EMySqlException& e) {
        // Only a failed inflation has no text of its own (1157).
        if (e.Message().empty() && e.ErrorCode() != ER_NET_UNCOMPRESS_ERROR) std::abort();
    }
}

void ReadersOverThePacket(TMySqlNet& net) {
    // Walk the received payload with the core's reader, choosing each read
    // from the data itself.
    TByteSpan packet = net.Packet();
    TPacketReader r(packet, "fuzzed packet");
    while (!r.AtEnd()) {
        switch (r.Byte("choice") % 8) {
        case 0: r.Word("word"); break;
        case 1: r.Int24("int24"); break;
        case 2: r.Int32("int32"); break;
        case 3: r.Int64("int64"); break;
        case 4: r.StringToNulOrEnd(); break;
        case 5: {
            std::optional<uint64_t> n = r.FieldLength("length");
            if (n && *n > 0 && *n <= r.Remaining()) r.Skip(size_t(*n), "bytes");
            break;
        }
        case 6:
            if (IsErrPacket(packet)) (void)ParseErr(packet);
            break;
        default: r.Skip(r.Remaining() < 16 ? r.Remaining() : 16, "bytes");
        }
    }
}

// Reads every answer of a query the way the provider does: header and
// column definitions, rows to the end, further results.
void QueryAnswers(TMySQLAPIDirect& api, MYSQL* mysql) {
    const char sql[] = "SELECT 1";
    for (int statement = 0; statement < 3; ++statement) {
        if (api.mysql_real_query(mysql, sql, sizeof sql - 1) != 0) continue;
        int more = 0;
        do {
            auto result = api.mysql_use_result(mysql);
            if (result) {
                for (unsigned i = 0; i < api.mysql_num_fields(result.get()); ++i) {
                    TMYSQL_FIELD f;
                    api.FetchField(result.get(), i, f, true);
                }
                int rows = 0;
                while (MYSQL_ROW row = api.mysql_fetch_row(result.get())) {
                    for (int i = 0; i < row->Count(); ++i) {
                        if (api.IsNull(row, i)) continue;
                        const uint8_t* p = api.ValueAddress(row, i);
                        if (p && (*row)[i].Length > 0) (void)(p[0] + p[(*row)[i].Length - 1]);
                    }
                    if (++rows > 64 && (rows & 1)) break;  // leave some for the drain
                }
                api.mysql_free_result(std::move(result));
            }
        } while (++more < 8 && api.mysql_next_result(mysql) == 0);
    }
}

// The login from the greeting on, then queries.
void Session(const uint8_t* body, size_t size, bool loggedIn, uint8_t flags) {
    TMySQLAPIDirect& api = *MyAPIDirect();
    auto mysql = api.mysql_init();
    mysql->Protocol = 99;  // no transport of its own: use the attached one
    mysql->Net().AttachTransport(std::make_unique<TInputVio>(body, size));
    api.mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8");
    if (loggedIn) {
        // As if a login had negotiated these flags.
        mysql->Net().Transport()->Connect();
        mysql->ServerCapabilities = (flags & 1 ? CLIENT_PROTOCOL_41 : 0) | (flags & 2 ? CLIENT_LONG_FLAG : 0) |
                                    (flags & 4 ? CLIENT_TRANSACTIONS : 0) | CLIENT_SECURE_CONNECTION;
        mysql->ClientFlags = TMySqlSession::BaseClientFlags & (mysql->ServerCapabilities | ~uint32_t(CLIENT_PROTOCOL_41));
        mysql->Net().SetCompress(flags & 8);
        QueryAnswers(api, mysql.get());
    } else if (api.mysql_real_connect(mysql.get(), "127.0.0.1", "root", flags & 1 ? "" : "secret", "db", 3306, "",
                                      CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS)) {
        QueryAnswers(api, mysql.get());
    }
    api.mysql_close(std::move(mysql));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint8_t mode = data[0];
    const uint8_t* body = data + 1;
    size_t bodySize = size - 1;
    if (mode >= 0x80) {
        // Greetings, login answers, column definitions and rows.
        Tolerate([&] { Session(body + 1, bodySize - 1, mode & 0x40, body[0]); });
        return 0;
    }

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
