// Builds a test folder's precompiled header; it holds no code of its own.
