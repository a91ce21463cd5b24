/* A library in place of the driver manager that exports the first seven
   entry points only, so that binding stops at SQLTables. None of them is
   ever called. */
int SQLAllocHandle(void) { return -1; }
int SQLSetEnvAttr(void) { return -1; }
int SQLSetConnectAttr(void) { return -1; }
int SQLConnect(void) { return -1; }
int SQLDisconnect(void) { return -1; }
int SQLFreeHandle(void) { return -1; }
int SQLGetDiagRec(void) { return -1; }
