#include "data/common/CRVioTls.h"

namespace orvane {

std::unique_ptr<TCRVio> StartTls(std::unique_ptr<TCRVio> plain, const TTlsSettings& settings) {
    (void)settings;
    if (plain) plain->Close();
    throw ETlsError("TLS is not built in this branch");
}

std::string TlsCipherName(TCRVio& vio) {
    (void)vio;
    return {};
}

}  // namespace orvane
