// The MySQL client interface the provider calls, with the C API's names,
// and its direct implementation over our own protocol client. Failing
// operations return a failure value and leave the error number and text in
// the session (mysql_errno, mysql_error), as the C API does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/mysql/MySqlResultSet.h"
#include "data/mysql/MySqlSession.h"

namespace orvane {

// mysql_options identifiers.
enum : int {
    MYSQL_OPT_CONNECT_TIMEOUT = 0,
    MYSQL_OPT_NAMED_PIPE = 2,
    MYSQL_SET_CHARSET_NAME = 7,
    MYSQL_OPT_PROTOCOL = 9,
    MYSQL_SHARED_MEMORY_BASE_NAME = 10,
    MYSQL_OPT_READ_TIMEOUT = 11,
    MYSQL_OPT_WRITE_TIMEOUT = 12,
    MYSQL_OPT_SSL_VERIFY_SERVER_CERT = 21,
    MYSQL_SERVER_PUBLIC_KEY = 35,           // a PEM file of the server's RSA public key
    MYSQL_OPT_GET_SERVER_PUBLIC_KEY = 41,   // 0 forbids asking the server for it
};

// One column as handed to the provider.
struct TMYSQL_FIELD {
    std::string Name, OrgName, Table, OrgTable;
    int Flags = 0;
    uint8_t Type = 0;
    int Length = 0;
    int CharsetNr = 0;
    int Scale = 0;
};

using MYSQL = TMySqlSession;
using MYSQL_RES = TMySqlResultSet;
using MYSQL_ROW = TMySqlBinds*;

class TMySQLAPI {
public:
    virtual ~TMySQLAPI() = default;

    const std::string& ClientVersion() const { return FClientVersion; }
    int ClientStructVer() const { return FClientStructVer; }

    virtual unsigned mysql_num_fields(MYSQL_RES* result) = 0;
    virtual TMYSQL_FIELD mysql_fetch_field_direct(MYSQL_RES* result, unsigned index) = 0;
    virtual unsigned mysql_field_count(MYSQL* mysql) = 0;
    virtual int64_t mysql_affected_rows(MYSQL* mysql) = 0;
    virtual int64_t mysql_insert_id(MYSQL* mysql) = 0;
    virtual unsigned mysql_errno(MYSQL* mysql) = 0;
    virtual std::string mysql_error(MYSQL* mysql) = 0;
    virtual std::string mysql_info(MYSQL* mysql) = 0;
    virtual uint32_t mysql_thread_id(MYSQL* mysql) = 0;
    virtual std::string mysql_character_set_name(MYSQL* mysql) = 0;
    virtual std::unique_ptr<MYSQL> mysql_init() = 0;
    virtual int mysql_ssl_set(MYSQL* mysql, const std::string& key, const std::string& cert, const std::string& ca,
                              const std::string& caPath, const std::string& cipher) = 0;
    virtual MYSQL* mysql_real_connect(MYSQL* mysql, const std::string& host, const std::string& user,
                                      const std::string& passwd, const std::string& db, unsigned port,
                                      const std::string& unixSocket, uint32_t clientFlag) = 0;
    virtual void mysql_close(std::unique_ptr<MYSQL> mysql) = 0;
    virtual int mysql_select_db(MYSQL* mysql, const std::string& db) = 0;
    virtual int mysql_real_query(MYSQL* mysql, const char* query, unsigned long length) = 0;
    virtual int mysql_kill(MYSQL* mysql, uint32_t pid) = 0;
    virtual int mysql_ping(MYSQL* mysql) = 0;
    virtual std::string mysql_get_server_info(MYSQL* mysql) = 0;
    virtual std::string mysql_get_client_info() = 0;
    virtual std::string mysql_get_host_info(MYSQL* mysql) = 0;
    virtual std::unique_ptr<MYSQL_RES> mysql_use_result(MYSQL* mysql) = 0;
    virtual int mysql_options(MYSQL* mysql, int option, int value) = 0;
    virtual int mysql_options(MYSQL* mysql, int option, const std::string& value) = 0;
    virtual void mysql_free_result(std::unique_ptr<MYSQL_RES> result) = 0;
    virtual MYSQL_ROW mysql_fetch_row(MYSQL_RES* result) = 0;
    virtual const unsigned long* mysql_fetch_lengths(MYSQL_RES* result) = 0;
    virtual int mysql_server_init() = 0;
    virtual void mysql_server_end() = 0;
    virtual bool mysql_more_results(MYSQL* mysql) = 0;
    virtual int mysql_next_result(MYSQL* mysql) = 0;

    // The further operations the provider uses.
    virtual void ClientVersionCheck() = 0;
    // The column's description; Length is capped at 65535, and with unicode
    // on a pre-4.1 session the lengths of text columns of a table count
    // three bytes per character.
    virtual void FetchField(MYSQL_RES* result, unsigned index, TMYSQL_FIELD& field, bool unicode) = 0;
    // Each column's value length; lengths.size() must equal the column count.
    virtual void Lengths(MYSQL_RES* result, std::vector<int>& lengths) = 0;
    virtual bool IsNull(MYSQL_ROW row, int index) = 0;
    // The address of the column's bytes in the row buffer; nullptr for an
    // empty value. Valid until the next read on the connection.
    virtual const uint8_t* ValueAddress(MYSQL_ROW row, int index) = 0;
    // Copies the value's bytes into dest; returns their count.
    virtual int CopyValue(MYSQL_ROW row, int index, void* dest) = 0;
    // The same, followed by a NUL byte.
    virtual int CopyValueZ(MYSQL_ROW row, int index, void* dest) = 0;
    // At most maxLength bytes.
    virtual int CopyValueMax(MYSQL_ROW row, int index, void* dest, int maxLength) = 0;
    virtual std::string ValueAsString(MYSQL_ROW row, int index) = 0;
    // The row buffer and the column's offset in it.
    virtual const uint8_t* RowBuffer(MYSQL_ROW row, int index, int& offset) = 0;

protected:
    std::string FClientVersion;
    int FClientStructVer = -1;
};

// The client over our own protocol code. One object serves every connection
// of the process (MyAPIDirect()).
class TMySQLAPIDirect : public TMySQLAPI {
public:
    static constexpr const char* DirectClientVersion = "7.0.0 Direct";

    TMySQLAPIDirect();

    // Sees every statement text exactly as it goes to the server (command-
    // line tools print them); none by default. Set it before sessions run.
    using TQueryObserver = std::function<void(std::string_view text)>;
    static void SetQueryObserver(TQueryObserver observer);

    unsigned mysql_num_fields(MYSQL_RES* result) override;
    TMYSQL_FIELD mysql_fetch_field_direct(MYSQL_RES* result, unsigned index) override;
    unsigned mysql_field_count(MYSQL* mysql) override;
    int64_t mysql_affected_rows(MYSQL* mysql) override;
    int64_t mysql_insert_id(MYSQL* mysql) override;
    unsigned mysql_errno(MYSQL* mysql) override;
    std::string mysql_error(MYSQL* mysql) override;
    std::string mysql_info(MYSQL* mysql) override;
    uint32_t mysql_thread_id(MYSQL* mysql) override;
    std::string mysql_character_set_name(MYSQL* mysql) override;
    std::unique_ptr<MYSQL> mysql_init() override;
    int mysql_ssl_set(MYSQL* mysql, const std::string& key, const std::string& cert, const std::string& ca,
                      const std::string& caPath, const std::string& cipher) override;
    MYSQL* mysql_real_connect(MYSQL* mysql, const std::string& host, const std::string& user,
                              const std::string& passwd, const std::string& db, unsigned port,
                              const std::string& unixSocket, uint32_t clientFlag) override;
    void mysql_close(std::unique_ptr<MYSQL> mysql) override;
    int mysql_select_db(MYSQL* mysql, const std::string& db) override;
    int mysql_real_query(MYSQL* mysql, const char* query, unsigned long length) override;
    int mysql_kill(MYSQL* mysql, uint32_t pid) override;
    int mysql_ping(MYSQL* mysql) override;
    std::string mysql_get_server_info(MYSQL* mysql) override;
    std::string mysql_get_client_info() override;
    std::string mysql_get_host_info(MYSQL* mysql) override;
    std::unique_ptr<MYSQL_RES> mysql_use_result(MYSQL* mysql) override;
    int mysql_options(MYSQL* mysql, int option, int value) override;
    int mysql_options(MYSQL* mysql, int option, const std::string& value) override;
    void mysql_free_result(std::unique_ptr<MYSQL_RES> result) override;
    MYSQL_ROW mysql_fetch_row(MYSQL_RES* result) override;
    const unsigned long* mysql_fetch_lengths(MYSQL_RES* result) override;
    int mysql_server_init() override;
    void mysql_server_end() override;
    bool mysql_more_results(MYSQL* mysql) override;
    int mysql_next_result(MYSQL* mysql) override;

    void ClientVersionCheck() override;
    void FetchField(MYSQL_RES* result, unsigned index, TMYSQL_FIELD& field, bool unicode) override;
    void Lengths(MYSQL_RES* result, std::vector<int>& lengths) override;
    bool IsNull(MYSQL_ROW row, int index) override { return (*row)[index].IsNull; }
    const uint8_t* ValueAddress(MYSQL_ROW row, int index) override {
        const TMySqlBind& b = (*row)[index];
        return b.Length ? row->Buffer() + b.Offset : nullptr;
    }
    int CopyValue(MYSQL_ROW row, int index, void* dest) override;
    int CopyValueZ(MYSQL_ROW row, int index, void* dest) override;
    int CopyValueMax(MYSQL_ROW row, int index, void* dest, int maxLength) override;
    std::string ValueAsString(MYSQL_ROW row, int index) override;
    const uint8_t* RowBuffer(MYSQL_ROW row, int index, int& offset) override {
        offset = (*row)[index].Offset;
        return row->Buffer();
    }
};

// The process-wide direct client.
TMySQLAPIDirect* MyAPIDirect();

}  // namespace orvane
