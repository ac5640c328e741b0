// kvxrbcpi: the request-block protocol module for CPI-C conversations.
// Its callers only load it to learn that the protocol is installed: a test
// connection over CPI-C is not defined, so it has no entry to call yet.
