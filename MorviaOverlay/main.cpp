#include <cstdio>

int main()
{
    std::puts("MorviaOverlay: the process entry is not built yet.");
    return 0;
}
