#include "data/mysql/MySqlResultSet.h"

#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlSession.h"

namespace orvane {

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, std::vector<TMySqlFieldInfo> fieldInfos)
    : FSession(session),
      FFieldCount(int(fieldInfos.size())),
      FFieldInfos(std::move(fieldInfos)),
      FBinds(FFieldCount) {}

TMySqlResultSet::~TMySqlResultSet() {
    if (FSession && FSession->CurrentResult == this) FSession->CurrentResult = nullptr;
}

// A row is split where it lies in the packet layer's buffer (no copy); the
// binds stay valid until the next read on the connection.
TMySqlBinds* TMySqlResultSet::Fetch() {
    if (FEof) return nullptr;
    if (!FSession) throw EMySqlException(CR_SERVER_LOST);
    TMySqlNet& net = FSession->Net();
    net.ReceivePacket();
    TByteSpan packet = net.Packet();
    if (IsErrPacket(packet)) RaiseServerError(packet);  // the statement failed while sending rows
    if (!IsEndOfRows(packet)) {
        if (FBinds.Count() == 0) throw EMySqlException(CR_NULL_POINTER);
        FBinds.SplitRow(packet);
        ++FRowCount;
        return &FBinds;
    }
    FSession->TakeEof(ParseEof(packet));
    FSession->Status = MYSQL_STATUS_READY;
    FEof = true;
    return nullptr;
}

void TMySqlResultSet::Close() {
    FBinds = TMySqlBinds(0);
    FFieldInfos.clear();
    if (FSession) FSession->DrainRows();
}

}  // namespace orvane
