"""Writes a C++ header that holds a text file as one string constant:
text_header.py INPUT OUTPUT NAME."""

import sys

source, target, name = sys.argv[1:]
with open(source, encoding="utf-8") as text:
    content = text.read()
with open(target, "w", encoding="utf-8") as header:
    header.write(f'#pragma once\ninline const char* const {name} = R"text({content})text";\n')
