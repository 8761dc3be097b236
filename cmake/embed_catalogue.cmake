# Turns a gettext catalogue (.po) into a C++ source holding its text, which app/catalogue reads
# at the first translated text. Run as a script: cmake -DPO=... -DOUT=... -DSYMBOL=... -P this.
file(READ ${PO} text)
if(text MATCHES "\\)po\"")
  message(FATAL_ERROR "${PO} holds the raw string's closing delimiter )po\"")
endif()
file(WRITE ${OUT}.tmp
  "// Generated from ${PO} by cmake/embed_catalogue.cmake: edit the .po file.\n"
  "namespace proxytest {\n"
  "extern const char ${SYMBOL}[];\n"
  "const char ${SYMBOL}[] = R\"po(${text})po\";\n"
  "}  // namespace proxytest\n")
# Unchanged output keeps its time stamp, so nothing is rebuilt for nothing.
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
