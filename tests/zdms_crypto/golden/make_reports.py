# Writes the expected verification reports for the fixed signature (run once, in this folder;
# the signing time is the one sig.der carries). Independent of the module's code.
import sys
doc = open('doc.bin','rb').read()
sig = open('sig.der','rb').read()
import subprocess
cert = subprocess.run(['openssl', 'x509', '-in', 'signer.pem', '-outform', 'DER'], capture_output=True, check=True).stdout
def dump(b, short=False):
    lines = [b[i:i+16] for i in range(0, len(b), 16)]
    full = [l for l in lines if len(l) == 16]
    rest = [l for l in lines if len(l) < 16]
    out = []
    if short:
        if full: out.append(full[0])
        if len(full) >= 3: out.append(None)
        if len(full) >= 2: out.append(full[-1])
        out += rest
    else:
        out = lines
    s = ''
    for l in out:
        if l is None: s += ' ..' * 16 + '\r\n'
        else: s += ''.join(' %02X' % c for c in l) + '\r\n'
    return s
def report(data, short, good):
    s = 'Протокол проверки электронной цифровой подписи (ЭЦП) документа\r\n\r\n'
    s += 'Длина подписанного документа: %d\r\n' % len(data)
    s += 'Содержимое подписанного документа:\r\n' + dump(data, short) + '\r\n'
    s += 'Время выполнения ЭЦП (GMT): 17/12/2026 02:51:09\r\n'
    s += 'Длина ЭЦП: %d\r\n' % len(sig) + 'Содержимое ЭЦП:\r\n' + dump(sig) + '\r\n'
    s += 'Длина сертификата открытого ключа: %d\r\n' % len(cert)
    s += 'Содержимое сертификата открытого ключа:\r\n' + dump(cert) + '\r\n'
    s += 'Проверка ЭЦП выполнена успешно\r\n' if good else 'Проверка ЭЦП завершилась с ошибкой\r\n'
    return s.encode('cp1251')
open('report_good.txt','wb').write(report(doc, False, True))
open('report_good_short.txt','wb').write(report(doc, True, True))
bad = bytearray(doc); bad[50] ^= 1
open('report_bad.txt','wb').write(report(bytes(bad), False, False))
