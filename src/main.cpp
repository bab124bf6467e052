#include <cstdlib>

#include "lib.h"

int main(int argc, char** argv)
{
    // Detached tasks may still run when the loop ends; leave without running static destructors under them.
    std::_Exit(qv::run(argc, argv));
}
