# Writes the MD5 digest of FILE, in hex and with a line end, to OUTPUT.
file(MD5 ${FILE} digest)
file(WRITE ${OUTPUT} "${digest}\n")
