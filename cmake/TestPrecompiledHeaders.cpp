// Builds the precompiled header that every test executable shares; the
// program itself does nothing.
int main() {
    return 0;
}
