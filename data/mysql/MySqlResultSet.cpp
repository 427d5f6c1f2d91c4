#include "data/mysql/MySqlResultSet.h"

#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlSession.h"
#include "platform/SysUtils.h"

namespace orvane {

namespace {

[[noreturn]] void RaiseMalformed() { throw EMySqlException(CR_MALFORMED_PACKET); }

// Numeric types: up to INT24 except TIMESTAMP, a TIMESTAMP shown as a number
// (length 14 or 8), and YEAR.
bool IsNumericType(uint8_t type, uint32_t length) {
    if (type == MYSQL_TYPE_TIMESTAMP) return length == 14 || length == 8;
    return type <= MYSQL_TYPE_INT24 || type == MYSQL_TYPE_YEAR;
}

uint32_t Little(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

// The hot path of every fetch: no allocation, no copy, every length checked
// against the end of the row.
void TMySqlBinds::SplitRow(const uint8_t* row, int length) {
    FBuffer = row;
    const uint8_t* p = row;
    const uint8_t* end = row + length;
    for (TMySqlBind& bind : FBinds) {
        if (p >= end) RaiseMalformed();
        uint32_t n = *p++;
        if (n >= 251) {
            int extra;
            switch (n) {
            case 251:
                bind.IsNull = true;
                bind.Offset = 0;
                bind.Length = 0;
                continue;
            case 252: extra = 2; break;
            case 253: extra = 3; break;
            case 254: extra = 8; break;
            default: throw ArgumentException();
            }
            if (end - p < extra) RaiseMalformed();
            n = Little(p, extra < 4 ? extra : 4);  // of 8 bytes the low 4 count
            p += extra;
        }
        if (n > uint32_t(end - p)) RaiseMalformed();
        bind.IsNull = false;
        bind.Offset = int(p - row);
        bind.Length = int(n);
        p += n;
    }
}

TMySqlFieldInfo ParseFieldInfo(const uint8_t* packet, int length, bool protocol41, bool longFlag) {
    const int parts = protocol41 ? 7 : 5;
    TMySqlBinds split(parts);
    split.SplitRow(packet, length);
    auto text = [&](int i) {
        const TMySqlBind& b = split[i];
        return std::string(reinterpret_cast<const char*>(packet) + b.Offset, size_t(b.Length));
    };
    auto block = [&](int i, int need) {
        if (split[i].Length < need) RaiseMalformed();
        return packet + split[i].Offset;
    };
    TMySqlFieldInfo f;
    if (protocol41) {
        f.Database = text(1);
        f.Table = text(2);
        f.OrgTable = text(3);
        f.Name = text(4);
        f.OrgName = text(5);
        const uint8_t* fixed = block(6, 11);
        f.CharsetNr = Little(fixed, 2);
        f.Length = Little(fixed + 2, 4);
        f.MyType = fixed[6];
        f.Flags = Little(fixed + 7, 2);
        f.Scale = Little(fixed + 9, 2);
    } else {
        f.Table = text(0);
        f.OrgTable = f.Table;
        f.Name = text(1);
        f.Length = Little(block(2, 3), 3);
        f.MyType = block(3, 1)[0];
        if (longFlag) {
            const uint8_t* b = block(4, 3);
            f.Flags = Little(b, 2);
            f.Scale = b[2];
        } else {
            const uint8_t* b = block(4, 2);
            f.Flags = b[0];
            f.Scale = b[1];
        }
    }
    if (IsNumericType(f.MyType, f.Length)) f.Flags |= NUM_FLAG;
    return f;
}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, std::vector<TMySqlFieldInfo> fieldInfos)
    : FSession(session),
      FFieldCount(int(fieldInfos.size())),
      FFieldInfos(std::move(fieldInfos)),
      FBinds(FFieldCount) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session) : FSession(session), FHasRowList(true), FBinds(0) {}

TMySqlResultSet::~TMySqlResultSet() {
    if (FSession && FSession->CurrentResult == this) FSession->CurrentResult = nullptr;
}

void TMySqlResultSet::ReadAllRows() {
    Assert(FSession != nullptr, "TMySqlResultSet.ReadAllRows: no session");
    TMySqlNet& net = FSession->Net();
    FRows.clear();
    FRowIndex = 0;
    for (;;) {
        std::vector<uint8_t> packet;
        net.ReceiveBuffer(packet);
        if (packet.size() < 8 && packet[0] == 0xFE) {
            // An EOF packet of 1 byte carries no status.
            if (packet.size() >= 5) {
                FSession->WarningCount = packet[1] | packet[2] << 8;
                FSession->SetServerStatus(int16_t(packet[3] | packet[4] << 8));
            }
            break;
        }
        FRows.push_back(std::move(packet));
    }
    FEof = FRows.empty();
}

TMySqlBinds* TMySqlResultSet::Fetch() {
    if (FEof) return nullptr;
    if (FHasRowList) {
        if (FRowIndex >= FRows.size()) {
            FEof = true;
            return nullptr;
        }
        const auto& row = FRows[FRowIndex++];
        if (FBinds.Count() == 0) throw EMySqlException(CR_NULL_POINTER);
        FBinds.SplitRow(row.data(), int(row.size()));
        ++FRowCount;
        return &FBinds;
    }
    if (!FSession) throw EMySqlException(CR_SERVER_LOST);
    TMySqlNet& net = FSession->Net();
    net.ReceivePacket();
    const uint8_t* data = net.Data();
    int length = net.Length();
    if (length > 8 || length == 0 || data[0] != 0xFE) {
        if (FBinds.Count() == 0) throw EMySqlException(CR_NULL_POINTER);
        FBinds.SplitRow(data, length);
        ++FRowCount;
        return &FBinds;
    }
    if (length > 1) {
        net.SetPosition(1);
        FSession->WarningCount = net.ReadWord();
        FSession->SetServerStatus(int16_t(net.ReadWord()));
    }
    FSession->Status = MYSQL_STATUS_READY;
    FEof = true;
    return nullptr;
}

void TMySqlResultSet::Close() {
    FBinds = TMySqlBinds(0);
    FFieldInfos.clear();
    if (FHasRowList) {
        FRows.clear();
        return;
    }
    if (FSession) FSession->DrainRows();
}

}  // namespace orvane
