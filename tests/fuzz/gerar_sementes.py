#!/usr/bin/python3
"""Writes the small seed corpus of each fuzz target into tests/fuzz/<target>/.

Run it again after changing a seed here; the files it writes are kept in the tree. Seeds for the
token and settings targets never hold a real token: the build key differs from tree to tree, so
those targets sign or encrypt what they need themselves. Files named regressao_* are inputs that
once failed a target; they are not written here and stay as they are.
"""
import io
import json
import os
import struct
import wave
import zipfile

AQUI = os.path.dirname(os.path.abspath(__file__))


def gravar(alvo, nome, dados):
    pasta = os.path.join(AQUI, alvo)
    os.makedirs(pasta, exist_ok=True)
    if isinstance(dados, str):
        dados = dados.encode("utf-8")
    with open(os.path.join(pasta, nome), "wb") as f:
        f.write(dados)


def wav(quadros, canais=1, taxa=44100, largura=2):
    b = io.BytesIO()
    with wave.open(b, "wb") as w:
        w.setnchannels(canais)
        w.setsampwidth(largura)
        w.setframerate(taxa)
        amostras = []
        for i in range(quadros * canais):
            amostras.append(((i * 2654435761) % 65536) - 32768 if largura == 2 else (i * 37) % 256)
        if largura == 2:
            w.writeframes(struct.pack("<%dh" % len(amostras), *amostras))
        else:
            w.writeframes(bytes(amostras))
    return b.getvalue()


def zip_de(entradas, metodo=zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", metodo) as z:
        for nome, dados in entradas:
            if nome.endswith("/"):
                z.writestr(zipfile.ZipInfo(nome), b"")
            else:
                z.writestr(nome, dados)
    return b.getvalue()


def pacote():
    # Odd-length inputs go through a converter that is not available; pad to pick the path.
    def par(dados, impar=False):
        return dados + b"\0" if (len(dados) % 2 == 1) != impar else dados

    gravar("fuzz_pacote", "dois_mono", par(zip_de([("4c.wav", wav(32)), ("sons/4c#.wav", wav(16))])))
    gravar("fuzz_pacote", "estereo_48k", par(zip_de([("4d.wav", wav(48, canais=2, taxa=48000))])))
    gravar("fuzz_pacote", "estereo_48k_sem_conversor",
           par(zip_de([("4d.wav", wav(48, canais=2, taxa=48000))]), impar=True))
    gravar("fuzz_pacote", "guardado_8bit", par(zip_de([("Sons/4C.WAV", wav(20, largura=1))], zipfile.ZIP_STORED)))
    gravar("fuzz_pacote", "vazio_e_texto", par(zip_de([("readme.txt", b"ola"), ("pasta/", b""), ("x/4e.wav", wav(0))])))
    gravar("fuzz_pacote", "repetido", par(zip_de([("4c.wav", wav(8)), ("x/4c.wav", wav(8, canais=2))])))
    gravar("fuzz_pacote", "wav_danificado", par(zip_de([("4c.wav", wav(8)), ("4d.wav", wav(8)[:30])])))
    gravar("fuzz_pacote", "arquivo_vazio", par(b"PK\x05\x06" + b"\0" * 18))
    gravar("fuzz_pacote", "nao_zip", par(b"nao sou um zip"))


def token():
    # first byte: 0 token text, 1 signed IV + ciphertext, 2 round trip
    gravar("fuzz_token", "texto_forma_certa", b"\x00" + b"gAAAAABn" + b"A" * 112 + b"==")
    gravar("fuzz_token", "texto_enchimento_no_meio", b"\x00gAAA=AAA")
    gravar("fuzz_token", "texto_vazio", b"\x00")
    gravar("fuzz_token", "assinado_um_bloco", b"\x01" + bytes(range(16)) + bytes(range(100, 116)))
    gravar("fuzz_token", "assinado_dois_blocos", b"\x01" + bytes(range(16)) + b"\x10" * 32)
    gravar("fuzz_token", "ida_e_volta", b"\x02" + "{\"volume\": 1.0, \"nome\": \"Áudio\"}".encode())


def config():
    # first byte: 0 the file's bytes as they stand, 1 a plaintext that the target encrypts
    completo = {"sustain_fixo": True, "volume": 0.35, "dispositivo_saida_nome": "Alto-falantes (Realtek® Áudio)"}
    gravar("fuzz_config", "completo", b"\x01" + json.dumps(completo, ensure_ascii=False).encode())
    gravar("fuzz_config", "so_volume", b'\x01{"volume": 0.5}')
    gravar("fuzz_config", "tipos_errados", b'\x01{"sustain_fixo": "sim", "volume": [1], "dispositivo_saida_nome": 3, "x": {}}')
    gravar("fuzz_config", "nulo_e_extra", b'\x01{"dispositivo_saida_nome": null, "extra": true, "volume": 1e400}')
    gravar("fuzz_config", "lista", b'\x01["sustain_fixo", "volume"]')
    gravar("fuzz_config", "texto", b'\x01"volume"')
    gravar("fuzz_config", "utf8_invalido", b'\x01{"dispositivo_saida_nome": "\xc3\x28"}')
    gravar("fuzz_config", "escapes", b'\x01{"dispositivo_saida_nome": "a\\u00e7\\ud83c\\udfb9\\"\\n"}')
    gravar("fuzz_config", "token_falso", b"\x00gAAAAABn" + b"B" * 112 + b"==")


def musicas():
    def arquivo(nome, texto):
        nome = nome.encode()
        corpo = texto.encode() if isinstance(texto, str) else texto
        return bytes([len(nome)]) + nome + corpo

    gravar("fuzz_musicas", "exemplo", arquivo("brilha_estrelinha.txt",
                                              "nome: Título da música\n# comentário\nZ 400\npausa 200\n"))
    gravar("fuzz_musicas", "linhas_de_borda", arquivo("Hino.TXT",
           "Nome:   Ode\r\nz 400 quarter\r\nZ\rpausa\nZ 0\nZ -5\nZ 400ms\nZ 1.5\nPAUSA 200\nP 200\n"
           "nome:\nnome : X\n  #nome: X\n7 1_000\nU +0012\nq ٣٠٠\nY 99999999999999999999999\n"))
    gravar("fuzz_musicas", "bom", arquivo("com_bom.txt", "\ufeffnome: X\nQ 300\n"))
    gravar("fuzz_musicas", "nome_so_pontos", arquivo("...txt", "S\u00a0250\tquarter\x0b\x0c\n"))
    gravar("fuzz_musicas", "nome_sublinhado", arquivo("_.txt", "2 1__0\n3 _1\nW 1_\n"))
    gravar("fuzz_musicas", "utf8_invalido", arquivo("ruim.txt", b"Z 400\n\xff\xfe\n"))


def manifesto():
    base = {"version_name": "1.0.3", "message": "Linha 1\n\n\nLinha 2", "download_url": "https://127.0.0.1/x"}
    for nome, codigo in [("int_4", 4), ("int_3", 3), ("texto_4", " 4 "), ("texto_4_0", "4.0"),
                         ("fracao", 4.9), ("verdadeiro", True), ("nulo", None), ("lista", [5]),
                         ("texto_v4", "v4"), ("negativo", "-12"), ("enorme", 18446744073709551616),
                         ("texto_enorme", "99999999999999999999999")]:
        m = dict(base, version_code=codigo)
        gravar("fuzz_manifesto", nome, json.dumps(m, ensure_ascii=False))
    gravar("fuzz_manifesto", "sem_codigo", json.dumps(base))
    gravar("fuzz_manifesto", "bom", b"\xef\xbb\xbf" + json.dumps({"version_code": 9}).encode())
    gravar("fuzz_manifesto", "expoente", b'{"version_code": 4e0, "x": 1e400}')
    gravar("fuzz_manifesto", "lista", b"[1, 2, 3]")
    gravar("fuzz_manifesto", "utf8_invalido", b'{"version_code": 5, "message": "\xc0\xaf"}')


if __name__ == "__main__":
    pacote()
    token()
    config()
    musicas()
    manifesto()
