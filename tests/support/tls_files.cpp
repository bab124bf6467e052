/*
 * Runs the openssl command through the shell to write a short-lived key and certificate, without a
 * passphrase on the key.
 */
#include "support/tls_files.h"

#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qv::test {

TlsFiles::TlsFiles(const std::filesystem::path& dir) : cert(dir / "cert.pem"), key(dir / "key.pem")
{
    // The subjectAltName carries the IP address because clients check the address they connect to
    // against it.
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                          " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                          key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    // Also catches a shell that could not be started or was killed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl could not make a test certificate");
}

}  // namespace qv::test
