/*
 * Velmora's text normalization engine from a C program outside the tree,
 * found through pkg-config: spoken English to its written form and back,
 * and text for speech synthesis by a built-in grammar. Each result is held
 * against what the engine answers; the program prints them and fails on
 * the first that differs.
 *
 *   normalize [expected version]
 */
#include <text_normalization.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

/* Prints `result` and counts a failure when it is not `expected`; releases
 * it. */
static void expect(const char* what, char* result, const char* expected) {
    printf("%s: \"%s\"\n", what, result ? result : "(none)");
    if (!result || strcmp(result, expected) != 0) {
        fprintf(stderr, "%s: expected \"%s\"\n", what, expected);
        ++failures;
    }
    nemo_free_string(result);
}

int main(int argc, char** argv) {
    expect("spoken to written", nemo_normalize_sentence("it costs five dollars and fifty cents"), "it costs $5.50");
    expect("written to spoken", nemo_tn_normalize_sentence("it costs $5.50"), "it costs five dollars fifty cents");
    expect("for synthesis", nemo_tn_fst("I have 21 apples", "en"), "I have twenty one apples");

    /* A custom rule, shared by the whole process until it is removed. */
    nemo_add_rule("velmora dot app", "velmora.app");
    expect("with a custom rule", nemo_normalize_sentence("open velmora dot app"), "open velmora.app");
    if (nemo_remove_rule("velmora dot app") != 1 || nemo_rule_count() != 0) {
        fprintf(stderr, "the custom rule was not removed\n");
        ++failures;
    }

    /* The library found is the one pkg-config described. */
    printf("version: %s\n", nemo_version());
    if (argc > 1 && strcmp(nemo_version(), argv[1]) != 0) {
        fprintf(stderr, "version: expected %s\n", argv[1]);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
