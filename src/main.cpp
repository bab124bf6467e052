#include "lib.h"

int main()
{
    return qv::run();
}
