// Builds the precompiled header of libtorch that the benchmarks comparing
// against libtorch share; the program itself does nothing.
int main() {
    return 0;
}
