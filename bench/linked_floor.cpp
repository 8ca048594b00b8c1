// The floor of a one-shot command's start: a program that does nothing, linked to the libraries
// the command line needs (bench/CMakeLists.txt keeps every one of them loaded).
int main() {
    return 0;
}
