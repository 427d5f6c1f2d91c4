/*
 * Makes an RSA key pair by running the openssl command through the POSIX shell, keeps both public
 * key texts in memory and the private key in a temporary file, and decrypts with openssl against
 * that file. The constructor leaves Ok() false and the reason in Why() when there is no shell,
 * openssl fails or a public file comes out empty.
 */
#include "tests/support/TestRsaKey.h"

#include <fstream>
#include <sstream>

#include "tests/support/TestSystem.h"

namespace orvane::test {

namespace {

// A file that cannot be opened gives an empty string, which the constructor counts as a failure.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TTestRsaKey::TTestRsaKey() {
    if (!ShellAvailable()) {
        FWhy = "no POSIX shell to run the openssl command";
        return;
    }
    TShellPath priv = ShellTempPath("rsa-private");
    TShellPath pub = ShellTempPath("rsa-public");
    TShellPath pkcs1 = ShellTempPath("rsa-public-pkcs1");
    FPrivate = {priv.Shell, priv.Native};
    // The three steps are joined with && so that a failed one stops the rest, and 2>&1 sends
    // openssl's complaints into Out, which becomes part of Why().
    TProcessRun run = RunShell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                               ShellQuote(priv.Shell) + " 2>&1 && openssl pkey -in " + ShellQuote(priv.Shell) +
                               " -pubout -out " + ShellQuote(pub.Shell) + " 2>&1 && openssl rsa -in " +
                               ShellQuote(priv.Shell) + " -RSAPublicKey_out -out " + ShellQuote(pkcs1.Shell) +
                               " 2>&1");
    if (run.Status != 0) {
        FWhy = "openssl could not make a key: " + run.Out + run.Err;
        return;
    }
    FPublic = ReadAll(pub.Native);
    FPublicPkcs1 = ReadAll(pkcs1.Native);
    FOk = !FPublic.empty() && !FPublicPkcs1.empty();
    if (!FOk) FWhy = "the key files are empty";
}

bool TTestRsaKey::Decrypt(const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain) const {
    TShellPath in = ShellTempPath("rsa-cipher");
    TShellPath out = ShellTempPath("rsa-plain");
    {
        // The inner block closes the stream so that every byte is on disk before openssl reads the
        // file.
        std::ofstream f(in.Native, std::ios::binary);
        f.write(reinterpret_cast<const char*>(cipher.data()), std::streamsize(cipher.size()));
    }
    TProcessRun run = RunShell("openssl pkeyutl -decrypt -inkey " + ShellQuote(FPrivate.Shell) +
                               " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1 -in " +
                               ShellQuote(in.Shell) + " -out " + ShellQuote(out.Shell) + " 2>&1");
    if (run.Status != 0) return false;
    // The output is read only after a zero exit status, so a failed decryption never fills plain.
    std::string text = ReadAll(out.Native);
    plain.assign(text.begin(), text.end());
    return true;
}

}  // namespace orvane::test
