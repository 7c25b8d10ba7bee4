/*
 * The text normalization engine's outside face: spoken English to its
 * written form and back, custom spoken-to-written rules, and text for speech
 * synthesis in seven languages through the built-in grammars.
 *
 * Every string argument is NUL-terminated UTF-8; a NULL argument or one that
 * is not UTF-8 makes a function answer NULL (or 0, or nothing). Returned
 * strings belong to the caller and go back through nemo_free_string, once.
 * Every function may be called from any thread.
 */
#ifndef VELMORA_TEXT_NORMALIZATION_H
#define VELMORA_TEXT_NORMALIZATION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Spoken to written: one expression, or every expression of a sentence. */
char* nemo_normalize(const char* text);
char* nemo_normalize_sentence(const char* text);
/* A span limit of 0 means 16; each flag is on when nonzero. */
char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t max_span_tokens,
                                           int32_t keep_lone_second);

/* Written to spoken: one expression, or every expression of a sentence. */
char* nemo_tn_normalize(const char* text);
char* nemo_tn_normalize_sentence(const char* text);

/* Text for speech synthesis by the built-in grammars of the language "en",
 * "zh", "ja", "fr", "es", "de" or "hi" (exactly these bytes); NULL for any
 * other code and when the language's grammars could not be loaded. */
char* nemo_tn_fst(const char* text, const char* language);

/* Custom spoken-to-written rules, shared by the whole process. */
void nemo_add_rule(const char* spoken, const char* written);
int32_t nemo_remove_rule(const char* spoken);
void nemo_clear_rules(void);
size_t nemo_rule_count(void);

/* Releases a returned string; NULL is allowed. */
void nemo_free_string(char* text);

/* "0.3.0"; a constant that is never freed. */
const char* nemo_version(void);

#ifdef __cplusplus
}
#endif

#endif
