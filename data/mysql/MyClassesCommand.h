// The MySQL provider's command. The text protocol has no parameters of its
// own, so every parameter is rendered as an SQL literal and spliced into the
// text at its marker before the text is sent.
//
// Use: SetConnection(a connected TMySQLConnection), AssignSQL(text), fill
// Params() (values with SetValue, DataType set), Execute(); then
// RowsAffected(). A record set that reads rows sets RequestResultSet(true)
// first and takes the open result from SQLResult().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/common/CLRClasses.h"
#include "data/common/CRAccessCommand.h"
#include "data/mysql/MySqlApiDirect.h"
#include "platform/StringList.h"

namespace orvane {

class TMySQLConnection;

// Escaping of a value for a single-quoted SQL literal; the quotes are part
// of the result. With backslash escapes NUL, LF, CR, Ctrl-Z, '"', "'" and
// "\" are written as a backslash and a character (0, n, r, Z or itself);
// without them (sql_mode NO_BACKSLASH_ESCAPES) only "'" is doubled.
//
// The byte variant also applies the lead-byte rule of double-byte ANSI code
// pages when charset is "gbk" or "euckr": a lead byte is written behind a
// backslash (so the server cannot take its trail byte for a quote or a
// backslash), and for euckr the trail byte is copied unexamined.
std::string EscapeString(std::string_view value, bool backslashEscapes, std::string_view charset = {});
std::u16string EscapeString(std::u16string_view value, bool backslashEscapes);

// The cursor states of a command.
enum TCursorState : uint8_t { csInactive = 0, csPrepared = 3, csExecuting = 6, csFetching = 7 };

class TMySQLCommand : public TCRCommand {
public:
    // Options of the MySQL command, beside the base's.
    enum : int {
        prCommandTimeout = 1016,     // seconds; 0 = no limit
        prCanReadParams = 1101,
        prIsStoredProc = 1102,
        prAddParamPosition = 1103,   // appends one 1-based "?" position
        prKeepParamPositions = 1104, // true also clears the positions
        prRowsAffected = 1105,       // read-only; 0 until a statement ran
        prIsSelectParams = 1106,     // read-only
    };

    TMySQLCommand();
    ~TMySQLCommand() override;

    // Must be a TMySQLConnection (or null).
    void SetConnection(TCRConnection* connection) override;
    TMySQLConnection* MySQLConnection() const { return FMySQLConnection; }

    // Runs the text with the parameters rendered as literals. Does nothing
    // while a result of this command is still open (cursor state neither
    // inactive nor prepared). Without a requested result every result the
    // text produces is read and dropped; with one, the first result stays
    // open in SQLResult() for the record set. Server errors raise EMyError.
    void Execute() override;
    // The affected-row count of the last statement (matched rows for an
    // UPDATE, since connections ask for found rows); 0 before any.
    int RowsAffected() const override { return FRowsAffected < 0 ? 0 : FRowsAffected; }
    int PreviousRowsAffected() const { return FPrevRowsAffected; }

    // From another thread: stops the running statement by killing its
    // server thread over a second connection with the same parameters.
    // The interrupted Execute then ends with a silent EAbort.
    void AbortExecution();

    // Server-side prepared statements are not offered: both raise.
    void Prepare();
    void Unprepare();

    void SetOption(int id, const Variant& value) override;
    void GetOption(int id, Variant& value) const override;
    using TCRCommand::GetOption;
    // The MySQL command's own options, id -> member.
    static const TNumberedProp<TMySQLCommand> MyOptions[];

    bool Executing() const override;
    int CommandTimeout() const { return FCommandTimeout; }
    bool RequestResultSet() const { return FRequestResultSet; }
    void SetRequestResultSet(bool value) { FRequestResultSet = value; }
    TCursorState CursorState() const { return FCursorState; }
    void SetCursorState(TCursorState state) { FCursorState = state; }
    const std::vector<int>& ParamPositions() const { return FParamPositions; }

    // The open result of the last execution (with a requested result set).
    MYSQL_RES* SQLResult() const { return FSQLResult.get(); }
    std::unique_ptr<MYSQL_RES> TakeSQLResult() { return std::move(FSQLResult); }
    void SetSQLResult(std::unique_ptr<MYSQL_RES> result) { FSQLResult = std::move(result); }

    // Replaces the parsed text (and the marker positions) without scanning:
    // the record set runs a variant of the statement with the same
    // parameters this way. The cut pieces are dropped.
    void AssignParsedSQL(const std::string& parsed, const std::vector<int>& positions);

    // The statement exactly as it goes to the server, built from the parsed
    // text and the parameters (UTF-8 with UseUnicode).
    std::string BuildStatement();
    // The literal of one parameter in the connection's encoding.
    std::string ParamLiteral(const TParamDesc& param);
    // Whether literals use backslash escapes on this session: the server
    // status of its last answer tells, else the sql_mode read at connect.
    bool BackslashEscapes() const;

    // Observers: the final text (in the ANSI code page) before it is sent,
    // and the outcome of every execution.
    std::function<void(const std::string& text)> OnExecute;
    std::function<void(bool success)> AfterExecute;

protected:
    std::unique_ptr<TParser> CreateParser(const std::string& text) const override;
    std::unique_ptr<TSQLInfo> CreateSQLInfo() const override;
    void SQLChanged() override;
    std::vector<int>* MarkerPositions() override { return &FParamPositions; }

private:
    void AppendLiteral(AnsiStringBuilder& sb, const TParamDesc& param);
    // Appends statement text, converted to UTF-8 with UseUnicode.
    void AppendText(AnsiStringBuilder& sb, std::string_view text) const;
    void CutPieces();
    // Reads and drops every further result of the statement.
    void DrainResults();

    TMySQLConnection* FMySQLConnection = nullptr;
    int FCommandTimeout = 0;
    bool FRequestResultSet = false;
    int FRowsAffected = -1;
    int FPrevRowsAffected = -1;
    TCursorState FCursorState = csInactive;
    TStringList FCachedSQL;  // the parsed text cut at its "?" markers
    std::vector<int> FParamPositions;
    bool FKeepParamPositions = false;
    bool FStoredProc = false;
    bool FCanReadParams = false;
    bool FIsSelectParams = false;
    std::unique_ptr<MYSQL_RES> FSQLResult;
    mutable std::mutex FBreakLock;  // guards FExecuting and FWaitForBreak
    bool FWaitForBreak = false;
};

}  // namespace orvane
