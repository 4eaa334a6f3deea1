# Tests of the token module's vendor entries (added with the entries).
