// Prints the page's Content-Security-Policy exactly as the shell sends it, so that the end-to-end
// run serves the built page under the same policy without a second copy of its text.
#include <cstdio>

#include "config.h"

int main()
{
    std::puts(qv::content_security_policy().c_str());
    return 0;
}
