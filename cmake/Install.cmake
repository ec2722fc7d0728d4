# Install rules: the binary, the man page and the example site.
