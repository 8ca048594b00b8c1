// Stands in for a tasklist.exe that someone planted where a search for the bare name would find
// it: it leaves a mark in its current folder and lists a running Serato.
#include <cstdio>

int main() {
    if (std::FILE* mark = std::fopen("planted-tasklist-ran", "w")) {
        std::fclose(mark);
    }
    std::puts("\"Serato DJ Pro.exe\",\"4242\",\"Console\",\"1\",\"1,024 K\"");
    return 0;
}
