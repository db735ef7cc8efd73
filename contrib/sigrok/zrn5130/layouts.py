# The word layouts of zrn5130, written by make_layouts from the program's
# own layout table: do not edit by hand.
#
# LAYOUTS[(mode, word, pr)] lists a word's entries from the highest down as
# (kind, lowest entry, width, field label, fixed value); kind is 'bits' (the
# field's bits, lowest entry first), 'flag' (one entry) or 'fixed' (constant
# bits).  mode is 'SA7025' or 'EPM'; pr is the SA7025 prescaler case (1 or
# 2), which only the A words depend on, and 0 for the others.

LAYOUTS = {
    ('SA7025', 'A0', 1): [
        ('fixed', 23, 1, None, 0),
        ('bits', 20, 3, 'NF', 0),
        ('bits', 8, 12, 'NM1', 0),
        ('bits', 0, 8, 'NM2', 0),
    ],
    ('SA7025', 'A0', 2): [
        ('fixed', 23, 1, None, 0),
        ('bits', 20, 3, 'NF', 0),
        ('bits', 8, 12, 'NM1', 0),
        ('bits', 4, 4, 'NM3', 0),
        ('bits', 0, 4, 'NM2', 0),
    ],
    ('SA7025', 'A1', 1): [
        ('fixed', 31, 1, None, 0),
        ('bits', 28, 3, 'NF', 0),
        ('bits', 16, 12, 'NM1', 0),
        ('bits', 8, 8, 'NM2', 0),
        ('bits', 0, 8, 'CN', 0),
    ],
    ('SA7025', 'A1', 2): [
        ('fixed', 31, 1, None, 0),
        ('bits', 28, 3, 'NF', 0),
        ('bits', 16, 12, 'NM1', 0),
        ('bits', 12, 4, 'NM3', 0),
        ('bits', 8, 4, 'NM2', 0),
        ('bits', 0, 8, 'CN', 0),
    ],
    ('SA7025', 'B', 0): [
        ('fixed', 20, 4, None, 8),
        ('fixed', 16, 4, None, 0),
        ('bits', 8, 8, 'CN', 0),
        ('bits', 4, 4, 'CK', 0),
        ('bits', 2, 2, 'CL', 0),
        ('bits', 0, 2, 'PR', 0),
    ],
    ('SA7025', 'C', 0): [
        ('fixed', 20, 4, None, 9),
        ('bits', 8, 12, 'NA', 0),
        ('flag', 7, 1, 'PA', 0),
        ('fixed', 0, 7, None, 0),
    ],
    ('SA7025', 'D', 0): [
        ('fixed', 20, 4, None, 10),
        ('bits', 8, 12, 'NR', 0),
        ('bits', 6, 2, 'SM', 0),
        ('flag', 5, 1, 'EM', 0),
        ('bits', 3, 2, 'SA', 0),
        ('flag', 2, 1, 'EA', 0),
        ('flag', 1, 1, 'FM', 0),
        ('flag', 0, 1, 'LG', 0),
    ],
    ('SA7025', 'E', 0): [
        ('fixed', 20, 4, None, 15),
        ('fixed', 2, 18, None, 0),
        ('bits', 0, 2, 'T', 0),
    ],
    ('EPM', 'A0', 0): [
        ('fixed', 23, 1, None, 0),
        ('bits', 19, 4, 'NF', 0),
        ('bits', 1, 18, 'N', 0),
        ('fixed', 0, 1, None, 0),
    ],
    ('EPM', 'A1', 0): [
        ('fixed', 31, 1, None, 0),
        ('bits', 27, 4, 'NF', 0),
        ('bits', 9, 18, 'N', 0),
        ('fixed', 8, 1, None, 0),
        ('bits', 0, 8, 'CN', 0),
    ],
    ('EPM', 'B', 0): [
        ('fixed', 20, 4, None, 8),
        ('bits', 16, 4, 'G', 0),
        ('bits', 8, 8, 'CN', 0),
        ('bits', 4, 4, 'CK', 0),
        ('bits', 2, 2, 'CL', 0),
        ('flag', 1, 1, 'MCP', 0),
        ('flag', 0, 1, 'ACP', 0),
    ],
    ('EPM', 'C', 0): [
        ('fixed', 20, 4, None, 9),
        ('bits', 8, 12, 'NA', 0),
        ('flag', 7, 1, 'PA', 0),
        ('bits', 2, 5, 'FMOD', 0),
        ('fixed', 0, 2, None, 1),
    ],
    ('EPM', 'D', 0): [
        ('fixed', 20, 4, None, 10),
        ('bits', 8, 12, 'NR', 0),
        ('bits', 6, 2, 'SM', 0),
        ('flag', 5, 1, 'EM', 0),
        ('bits', 3, 2, 'SA', 0),
        ('flag', 2, 1, 'EA', 0),
        ('fixed', 0, 2, None, 0),
    ],
    ('EPM', 'E', 0): [
        ('fixed', 20, 4, None, 15),
        ('fixed', 2, 18, None, 0),
        ('bits', 0, 2, 'T', 0),
    ],
}
