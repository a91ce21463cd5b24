// Leak checking of the store's tests: the PostgreSQL driver keeps an
// allocation of a connection the server ended, which our own handles no
// longer reach once freed. Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbca.so\n"; }
